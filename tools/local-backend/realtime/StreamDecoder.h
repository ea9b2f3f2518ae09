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
// The quiet after an utterance's last sound is decoded up to a margin; what comes past it waits, and is
// decoded once sound follows (a pause between words), or left out when the utterance ends: the words are
// settled by then, and decoding the pause before the key comes up would only hold back the text. A
// pause longer than quietHeldBytes is decoded as it goes, so that little waits.
class StreamDecoder : public std::enable_shared_from_this<StreamDecoder> {
public:
    // The margin of quiet decoded after a sound, as recordings keep around their stretches: 200 ms.
    static constexpr qsizetype quietKeptBytes = 16000 * 2 / 5;
    // The most quiet that waits past the margin: a second.
    static constexpr qsizetype quietHeldBytes = 16000 * 2;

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
    // On the pool task: the audio of a step to decode now, with what waited of the quiet before it.
    [[nodiscard]] QByteArray toDecode(const Step& step);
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
    qsizetype m_quiet = 0;   // quiet audio since the utterance's last sound, decoded or waiting
    QByteArray m_heldQuiet;  // the quiet past the margin, not decoded yet
};

}  // namespace corvane::localbackend
