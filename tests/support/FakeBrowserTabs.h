#pragma once

#include "platform/BrowserTabs.h"

#include <QList>

#include <mutex>

namespace corvane::test {

// Browser pages a test sets; each read takes the next answer in line and the last one stays. Reads come on
// a pool thread, so everything is behind a lock.
class FakeBrowserTabs final : public BrowserTabs {
public:
    void setAnswers(QList<QList<Page>> answers)
    {
        const std::lock_guard lock(m_mutex);
        m_answers = std::move(answers);
    }
    void setTrusted(bool trusted)
    {
        const std::lock_guard lock(m_mutex);
        m_trusted = trusted;
    }
    [[nodiscard]] int reads() const
    {
        const std::lock_guard lock(m_mutex);
        return m_reads;
    }

    [[nodiscard]] QList<Page> pages(std::int32_t, const QString&) override
    {
        const std::lock_guard lock(m_mutex);
        ++m_reads;
        if (m_answers.isEmpty())
            return {};
        return m_answers.size() > 1 ? m_answers.takeFirst() : m_answers.first();
    }
    [[nodiscard]] bool isTrusted() override
    {
        const std::lock_guard lock(m_mutex);
        return m_trusted;
    }

private:
    mutable std::mutex m_mutex;
    QList<QList<Page>> m_answers;
    bool m_trusted = true;
    int m_reads = 0;
};

}  // namespace corvane::test
