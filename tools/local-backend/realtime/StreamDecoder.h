#pragma once

#include "speech/SpeechRecognizer.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThreadPool;

namespace corvane::localbackend {

// One realtime session's recogniser stream, fed on a pool thread so that the session's own thread only
// queues. The work of one session runs in order and never two steps at once; what it yields comes
// back on the thread of `context`. The stream is held only while an utterance runs: it is loaded (or
// taken from the idle ones) with its first audio and given back when the utterance is finished, so a
// session that waits between utterances holds no decoder. stop() drops the work not started, and the
// stream goes back as soon as the step in progress ends.
// Once an utterance's end is queued, the quiet audio after its last sound is decoded up to
// quietKeptBytes and the rest left out: the words are settled by then, and decoding silence the
// decoder has not reached yet (the pause before the key comes up) only holds back the text.
class StreamDecoder : public std::enable_shared_from_this<StreamDecoder> {
public:
    // The margin of quiet kept after speech, as recordings keep around their stretches: 200 ms.
    static constexpr qsizetype quietKeptBytes = 16000 * 2 / 5;

    struct Events {
        std::function<void(const QStringList& words)> hypothesis;  // after each stretch decoded
        std::function<void(const SpeechRecognizer::Recognition&)> finished;  // one per finish(), in order
        std::function<void(const QString& problem)> failed;  // instead of finished: the decoder did not load
    };

    // load gives the stream, on the pool thread; nothing when the decoder does not load. giveBack takes
    // it back, on the pool thread or wherever the decoder goes.
    using Load = std::function<std::unique_ptr<SpeechRecognizer::Stream>()>;
    using GiveBack = std::function<void(std::unique_ptr<SpeechRecognizer::Stream>)>;

    StreamDecoder(Load load, GiveBack giveBack, QThreadPool& pool, QObject* context, Events events);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    void feed(const QByteArray& samples);
    void finish();
    // The audio queued and not decoded yet, in bytes.
    [[nodiscard]] qsizetype queuedBytes();
    // From context's thread, before it goes.
    void stop();

private:
    struct Step {
        QByteArray samples;
        bool finishes = false;
        qsizetype quietTail = 0;  // the bytes at its end with no sound in them

        [[nodiscard]] bool quiet() const { return !finishes && quietTail == samples.size(); }
    };

    void queue(Step step);
    // Under the lock: whether the steps queued now, up to the end of their utterance, are all quiet and
    // that end is queued.
    [[nodiscard]] bool quietToTheEnd() const;
    void run();
    // Hands work to context's thread unless stopped.
    void report(std::function<void(Events&)> call);

    Load m_load;
    GiveBack m_giveBack;
    QThreadPool& m_pool;
    QObject* m_context;
    Events m_events;  // used on context's thread only

    std::mutex m_mutex;  // guards the members below
    std::deque<Step> m_steps;
    qsizetype m_queuedBytes = 0;
    bool m_running = false;  // a pool task drains m_steps
    bool m_stopped = false;

    // On the pool task only.
    std::unique_ptr<SpeechRecognizer::Stream> m_stream;
    bool m_broken = false;
    qsizetype m_quietFed = 0;  // quiet audio decoded since the utterance's last sound
};

}  // namespace corvane::localbackend
