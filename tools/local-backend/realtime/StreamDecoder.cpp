#include "realtime/StreamDecoder.h"

#include <QThreadPool>

namespace corvane::localbackend {

StreamDecoder::StreamDecoder(Load load, QThreadPool& pool, QObject* context, Events events)
    : m_load(std::move(load)), m_pool(pool), m_context(context), m_events(std::move(events))
{
}

void StreamDecoder::feed(const QByteArray& samples)
{
    queue(Step{samples, false});
}

void StreamDecoder::finish()
{
    queue(Step{{}, true});
}

void StreamDecoder::stop()
{
    const std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_steps.clear();
}

void StreamDecoder::queue(Step step)
{
    const std::lock_guard lock(m_mutex);
    if (m_stopped)
        return;
    m_steps.push_back(std::move(step));
    if (m_running)
        return;
    m_running = true;
    m_pool.start([self = shared_from_this()] { self->run(); });
}

void StreamDecoder::run()
{
    for (;;) {
        Step step;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopped || m_steps.empty()) {
                m_running = false;
                if (m_stopped)
                    m_stream.reset();
                return;
            }
            step = std::move(m_steps.front());
            m_steps.pop_front();
        }
        // Loaded here, off the session's thread: a decoder takes a moment to load its model.
        if (!m_stream && !m_broken) {
            m_stream = m_load();
            m_broken = !m_stream;
        }
        if (step.finishes && !m_stream) {
            report([](Events& events) { events.failed(QStringLiteral("The speech decoder does not load.")); });
        } else if (step.finishes) {
            const SpeechRecognizer::Recognition recognition = m_stream->finish();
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
