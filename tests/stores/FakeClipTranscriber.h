/*
 * Stands in for speech recognition and formatting: a call is logged with its arguments, then
 * answered from fields the test sets. A held transcription is logged at once but reads its outcome
 * only after release, so a test can still change the answer or make it throw while the call waits.
 */
#pragma once

#include "foundation/Async.h"
#include "stores/ClipTranscriber.h"

#include <stdexcept>
#include <vector>

namespace corvane::test {

// A recogniser whose answers the test decides; with hold set, transcribe waits until release().
class FakeClipTranscriber final : public ClipTranscriber {
public:
    struct Call {
        QByteArray samples;
        QString engine;
    };

    ~FakeClipTranscriber() override { release(); }

    std::optional<QString> transcript = QStringLiteral("recognised text");
    std::optional<QString> formatted;  // nullopt: the formatter gives nothing
    bool throws = false;
    bool hold = false;
    std::vector<Call> transcribeCalls;
    QStringList formatters;
    std::vector<std::chrono::milliseconds> deadlines;

    [[nodiscard]] QCoro::Task<std::optional<QString>> transcribe(QByteArray samples, QString engine) override
    {
        transcribeCalls.push_back({samples, engine});
        if (hold) {
            OneShot<bool> gate;
            // The stored copy shares its state with the local gate, so setting it in release()
            // wakes this call.
            m_held.push_back(gate);
            co_await gate.wait();
        }
        if (throws)
            throw std::runtime_error("recogniser failed");
        co_return transcript;
    }

    [[nodiscard]] QCoro::Task<std::optional<QString>> format(QString, QString formatter,
                                                             std::chrono::milliseconds deadline) override
    {
        formatters.append(formatter);
        deadlines.push_back(deadline);
        co_return formatted;
    }

    // The personal dictionary knows one correction.
    [[nodiscard]] QString applyVocabulary(const QString& text) const override
    {
        return QString(text).replace(QStringLiteral("corvain"), QStringLiteral("Corvane"));
    }

    void release()
    {
        // Emptying the list first keeps the loop valid if a resumed caller transcribes again and
        // adds a new gate. That gate waits for the next release, as hold stays set.
        auto held = std::exchange(m_held, {});
        for (const OneShot<bool>& gate : held)
            gate.set(true);
    }
    [[nodiscard]] std::size_t heldCalls() const { return m_held.size(); }

private:
    std::vector<OneShot<bool>> m_held;
};

}  // namespace corvane::test
