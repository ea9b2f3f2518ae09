/*
 * Decodes a session's audio on a thread pool, step by step in the order it was queued. feed() and
 * finish() append steps under the mutex, and at most one run() at a time works them off, so the
 * stream and the quiet counters it uses need no lock. Results are posted back to the context's
 * thread. stop() drops the waiting steps and silences further reports.
 */
#include "realtime/StreamDecoder.h"

#include <QThreadPool>

#include <algorithm>
#include <utility>

namespace corvane::localbackend {

StreamDecoder::StreamDecoder(Load load, GiveBack giveBack, QThreadPool& pool, QObject* context, Events events)
    : m_load(std::move(load)), m_giveBack(std::move(giveBack)), m_pool(pool), m_context(context), m_events(std::move(events))
{
}

// Covers a stream kept between two runs, when no task is left to hand it back.
StreamDecoder::~StreamDecoder()
{
    if (m_stream)
        m_giveBack(std::move(m_stream));
}

void StreamDecoder::feed(const QByteArray& samples)
{
    queue(Step{samples, false, SpeechRecognizer::quietTailBytes(samples)});
}

// Queued like audio, so the stretch ends only after all that was fed before it.
void StreamDecoder::finish()
{
    queue(Step{{}, true, 0});
}

qsizetype StreamDecoder::queuedBytes()
{
    const std::lock_guard lock(m_mutex);
    return m_queuedBytes;
}

void StreamDecoder::stop()
{
    const std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_steps.clear();
    m_queuedBytes = 0;
}

void StreamDecoder::queue(Step step)
{
    const std::lock_guard lock(m_mutex);
    if (m_stopped)
        return;
    m_queuedBytes += step.samples.size();
    m_steps.push_back(std::move(step));
    if (m_running)
        return;
    // The task holds a shared pointer, which keeps the decoder alive until run() returns.
    m_running = true;
    m_pool.start([self = shared_from_this()] { self->run(); });
}

// Decodes the start of a pause and holds back the rest. With 1001 bytes of room, a quiet step of
// 3200 gives 1000 to decode, an even number so no 16-bit sample is split, and 2200 to hold.
QByteArray StreamDecoder::toDecode(const Step& step)
{
    if (!step.quiet()) {
        // Counted from the last sound, which may lie inside the step.
        m_quiet = step.quietTail;
        // Sound after a pause brings the held quiet back in front of it, so the audio stays in
        // sequence.
        return std::exchange(m_heldQuiet, {}) + step.samples;
    }
    const qsizetype room = std::max<qsizetype>(0, quietKeptBytes - m_quiet);
    const qsizetype decoded = std::min(step.samples.size(), room - room % 2);
    m_quiet += step.samples.size();
    m_heldQuiet += step.samples.mid(decoded);
    QByteArray now = step.samples.first(decoded);
    if (m_heldQuiet.size() > quietHeldBytes)
        now += std::exchange(m_heldQuiet, {});
    return now;
}

void StreamDecoder::run()
{
    for (;;) {
        Step step;
        bool stopped = false;
        {
            const std::lock_guard lock(m_mutex);
            stopped = m_stopped;
            if (stopped || m_steps.empty()) {
                // Cleared under the lock that saw the queue empty, so a step queued afterwards
                // starts a new task.
                m_running = false;
                if (!stopped)
                    return;
            } else {
                step = std::move(m_steps.front());
                m_steps.pop_front();
                m_queuedBytes -= step.samples.size();
            }
        }
        if (stopped) {
            if (m_stream)
                m_giveBack(std::move(m_stream));
            return;
        }
        if (step.finishes) {
            m_heldQuiet.clear();  // the pause after the last words
            m_quiet = 0;
        } else {
            step.samples = toDecode(step);
            if (step.samples.isEmpty())
                continue;
        }
        // Loaded here, off the session's thread: a decoder takes a moment to load its model.
        if (!m_stream && !m_broken) {
            m_stream = m_load();
            // A failed load is not tried again: later audio is discarded and each finish reports
            // the failure.
            m_broken = !m_stream;
        }
        if (step.finishes && !m_stream) {
            report([](Events& events) { events.failed(QStringLiteral("The speech decoder does not load.")); });
        } else if (step.finishes) {
            const SpeechRecognizer::Recognition recognition = m_stream->finish();
            // Returned after each stretch; the next one loads again.
            m_giveBack(std::move(m_stream));
            report([recognition](Events& events) { events.finished(recognition); });
        } else if (m_stream) {
            m_stream->feed(step.samples);
            const QStringList words = m_stream->hypothesis();
            report([words](Events& events) { events.hypothesis(words); });
        }
    }
}

void StreamDecoder::report(std::function<void(Events&)> call)
{
    // Under the lock: stop() on context's thread cannot pass between the check and the posting, so
    // nothing is posted to a context that is going away.
    const std::lock_guard lock(m_mutex);
    if (m_stopped)
        return;
    QMetaObject::invokeMethod(
        m_context, [self = shared_from_this(), call = std::move(call)] { call(self->m_events); },
        Qt::QueuedConnection);
}

}  // namespace corvane::localbackend
