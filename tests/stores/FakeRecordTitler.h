#pragma once

#include "foundation/Async.h"
#include "stores/RecordTitler.h"

#include <QStringList>

#include <vector>

namespace corvane::test {

// Titles on demand: records every request and answers when the test releases it.
class FakeRecordTitler final : public RecordTitler {
public:
    struct Request {
        QString input;
        QString formatter;
        std::chrono::milliseconds deadline;
        QString prompt;
    };

    // Requests still open at the end are answered with nothing, so no coroutine is left suspended.
    ~FakeRecordTitler() override
    {
        while (!m_pending.empty())
            answer(std::nullopt);
    }

    QString formatterSetting = QStringLiteral("ministral8b");
    std::vector<Request> requests;

    [[nodiscard]] QString savedFormatter() const override { return formatterSetting; }

    [[nodiscard]] QCoro::Task<std::optional<QString>> title(QString input, QString formatter,
                                                            std::chrono::milliseconds deadline,
                                                            QString prompt) override
    {
        requests.push_back({input, formatter, deadline, prompt});
        OneShot<std::optional<QString>> answer;
        m_pending.push_back(answer);
        co_return co_await answer.wait();
    }

    // Answers the oldest pending request (nullopt: the deadline passed first).
    void answer(std::optional<QString> title)
    {
        if (m_pending.empty())
            return;
        const OneShot<std::optional<QString>> next = m_pending.front();
        m_pending.erase(m_pending.begin());
        next.set(std::move(title));
    }
    [[nodiscard]] std::size_t pending() const { return m_pending.size(); }

private:
    std::vector<OneShot<std::optional<QString>>> m_pending;
};

}  // namespace corvane::test
