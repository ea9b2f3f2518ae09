#include "speech/SpeechService.h"

#include "Options.h"
#include "http/Multipart.h"
#include "realtime/RealtimeServer.h"
#include "speech/WavFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <malloc.h>

namespace corvane::localbackend {

namespace {

int applicationArgc = 1;
char applicationName[] = "corvane-local-backend";
char* applicationArgv[] = {applicationName, nullptr};

std::optional<QByteArray> readKey(const QString& path, QString* error)
{
    if (path.isEmpty())
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the key file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray key = file.read(4096).trimmed();
    if (key.isEmpty() || key.contains('\n') || key.contains('\r')) {
        *error = QStringLiteral("the key file %1 must hold the key on one line").arg(path);
        return std::nullopt;
    }
    return key;
}

// The resident set of this process in kilobytes, as the kernel counts it; -1 when unreadable.
long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

}  // namespace

SpeechService::SpeechService(const Options& options, const Jwt& jwt) : m_options(options), m_jwt(jwt)
{
    m_clock.start();
    // The websocket's thread runs a Qt event loop, which needs an application object.
    if (!QCoreApplication::instance())
        m_application = std::make_unique<QCoreApplication>(applicationArgc, applicationArgv);
    m_thread.setObjectName(QStringLiteral("speech"));
    // A thread for every session that may be open, so that no session's audio waits on another's, and
    // one for loading the spare stream.
    m_decoders.setMaxThreadCount(RealtimeServer::mostSessions + 1);
    m_decoders.setObjectName(QStringLiteral("decoders"));
}

SpeechService::~SpeechService()
{
    stop();
}

bool SpeechService::start(QString* error)
{
    const auto transcriptionKey = readKey(m_options.transcriptionKeyFile, error);
    if (!transcriptionKey)
        return false;
    const auto chatKey = readKey(m_options.chatKeyFile, error);
    if (!chatKey)
        return false;
    m_transcriptionKey = *transcriptionKey;
    m_chatKey = *chatKey;

    QString problem;
    m_recognizer = SpeechRecognizer::open(m_options.grammarPath, &problem);
    if (!m_recognizer) {
        // A grammar was asked for: without it the tests and the user would get other words.
        if (!m_options.grammarPath.isEmpty()) {
            *error = problem;
            return false;
        }
        m_recognizerProblem = problem;
    }

    if (decodesHere()) {
        const std::lock_guard lock(m_poolMutex);
        loadSpareLocked();
    }

    m_thread.start();
    m_context = std::make_unique<QObject>();
    m_context->moveToThread(&m_thread);
    bool listening = false;
    QMetaObject::invokeMethod(
        m_context.get(),
        [&] {
            // Started at once: what loading the model freed goes back after the first quiet spell too.
            m_idleTimer = new QTimer(m_context.get());
            m_idleTimer->setSingleShot(true);
            QObject::connect(m_idleTimer, &QTimer::timeout, m_context.get(), [this] { idleCheck(); });
            m_idleArmed = true;
            m_idleTimer->start(std::chrono::seconds(m_options.idleReleaseSeconds));
            m_upstream = new Upstream(m_context.get());
            m_realtime = new RealtimeServer(*this, m_jwt,
                                            RealtimeSession::Limits{std::chrono::seconds(m_options.realtimeSegmentSeconds),
                                                                    std::chrono::seconds(m_options.realtimeClosingSeconds)},
                                            m_context.get());
            m_realtimePort = m_realtime->listen(m_options.realtimePort, &problem);
            // A kept port that another program took meanwhile: only this run's clients use it.
            if (m_realtimePort <= 0 && m_options.keepPort && m_options.realtimePort != 0)
                m_realtimePort = m_realtime->listen(0, &problem);
            listening = m_realtimePort > 0;
        },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        *error = problem;
        stop();
        return false;
    }
    return true;
}

void SpeechService::stop()
{
    if (!m_thread.isRunning())
        return;
    // The websocket, its sessions and the transfers end on their own thread; the empty context after it.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
            m_idleTimer = nullptr;
            const QObjectList children = m_context->children();
            qDeleteAll(children);
        },
        Qt::BlockingQueuedConnection);
    m_upstream = nullptr;
    m_realtime = nullptr;
    m_thread.quit();
    m_thread.wait();
    m_decoders.waitForDone();  // a step in progress ends before the recogniser may go
    {
        const std::lock_guard lock(m_poolMutex);
        m_idle.clear();
    }
    m_context.reset();  // its thread has ended, so it may go from here
}

std::unique_ptr<SpeechRecognizer::Stream> SpeechService::takeStream()
{
    std::unique_ptr<SpeechRecognizer::Stream> stream;
    {
        const std::lock_guard lock(m_poolMutex);
        if (!m_idle.empty()) {
            stream = std::move(m_idle.back());
            m_idle.pop_back();
        }
        // Alone, this session's stream comes back when its utterance ends, in time for the next one: a
        // spare loaded now would only take processor time from it. Beside other sessions, the next may
        // come before any is back.
        if (m_idle.empty() && m_lent > 0)
            loadSpareLocked();
    }
    if (!stream)
        stream = m_recognizer->stream();
    if (stream) {
        const std::lock_guard lock(m_poolMutex);
        ++m_lent;
    }
    noteActivity();
    return stream;
}

void SpeechService::giveBack(std::unique_ptr<SpeechRecognizer::Stream> stream)
{
    if (!stream)
        return;
    {
        const std::lock_guard lock(m_poolMutex);
        --m_lent;
        // Enough for every session to start its next utterance at once; a stream cut off mid-utterance
        // would carry that utterance's search into the next.
        if (stream->atRest() && qsizetype(m_idle.size()) <= RealtimeServer::mostSessions)
            m_idle.push_back(std::move(stream));
    }
    stream.reset();  // outside the lock: freeing a decoder takes a moment
    noteActivity();
}

void SpeechService::noteActivity()
{
    // Called for every chunk of realtime audio: a clock reading, and a message to the timer only when
    // it is not running already.
    m_lastActivity = sinceStart();
    if (m_idleArmed.exchange(true))
        return;
    // m_context outlives every decoder task (stop() waits for them); the timer does not.
    if (QObject* context = m_context.get())
        QMetaObject::invokeMethod(
            context,
            [this] {
                if (m_idleTimer)
                    m_idleTimer->start(std::chrono::seconds(m_options.idleReleaseSeconds));
            },
            Qt::QueuedConnection);
}

void SpeechService::idleCheck()
{
    const std::chrono::milliseconds delay = std::chrono::seconds(m_options.idleReleaseSeconds);
    const qint64 last = m_lastActivity;
    const std::chrono::milliseconds quiet(sinceStart() - last);
    if (quiet < delay) {
        m_idleTimer->start(delay - quiet);
        return;
    }
    m_idleArmed = false;
    // Recognition noted while the flag was still up did not start the timer: it runs again for it.
    if (m_lastActivity != last && !m_idleArmed.exchange(true)) {
        m_idleTimer->start(delay);
        return;
    }
    releaseIdle();
}

qint64 SpeechService::sinceStart() const
{
    return m_clock.elapsed();
}

SpeechService::PoolState SpeechService::poolState()
{
    const std::lock_guard lock(m_poolMutex);
    return PoolState{m_lent, int(m_idle.size()), m_loadingSpare};
}

void SpeechService::loadSpareLocked()
{
    if (m_loadingSpare)
        return;
    m_loadingSpare = true;
    m_decoders.start([this] {
        std::unique_ptr<SpeechRecognizer::Stream> spare = m_recognizer->stream();
        {
            const std::lock_guard lock(m_poolMutex);
            if (spare)
                m_idle.push_back(std::move(spare));
            m_loadingSpare = false;
        }
        // Sessions may have given theirs back while it loaded: the surplus goes after the next quiet spell.
        noteActivity();
    });
}

void SpeechService::releaseIdle()
{
    // Each decoder holds its own model, dictionary and language model (tens of megabytes): after a burst
    // of sessions one stays warm for the next dictation and the rest go.
    auto freed = std::make_shared<std::vector<std::unique_ptr<SpeechRecognizer::Stream>>>();
    {
        const std::lock_guard lock(m_poolMutex);
        while (m_idle.size() > 1) {
            freed->push_back(std::move(m_idle.front()));
            m_idle.erase(m_idle.begin());
        }
        if (m_idle.empty() && decodesHere())
            loadSpareLocked();
    }
    // Off this thread, which serves the websocket. The decoders' many small blocks were spread over the
    // heaps of every thread that loaded or freed one, and glibc keeps free blocks in its heaps: without
    // the trim the process stayed as large as its busiest moment.
    m_decoders.start([freed] {
        const qsizetype count = qsizetype(freed->size());
        freed->clear();
        malloc_trim(0);
        std::fprintf(stderr, "local-backend: speech idle: recognisers freed: %lld, resident %ld MB\n",
                     static_cast<long long>(count), residentKilobytes() / 1024);
    });
}

bool SpeechService::decodesHere() const
{
    return m_recognizer && m_options.transcriptionUrl.isEmpty();
}

QString SpeechService::realtimeUrl() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(m_realtimePort);
}

std::optional<Upstream::Request> SpeechService::transcriptionEndpoint() const
{
    if (m_options.transcriptionUrl.isEmpty())
        return std::nullopt;
    Upstream::Request request;
    request.url = QUrl(m_options.transcriptionUrl);
    request.key = m_transcriptionKey;
    request.replyLimit = m_options.upstreamReplyLimit;
    request.timeout = std::chrono::seconds(170);  // under the 180 s a recording upload waits
    return request;
}

std::optional<Upstream::Request> SpeechService::chatEndpoint() const
{
    if (m_options.chatUrl.isEmpty())
        return std::nullopt;
    Upstream::Request request;
    request.url = QUrl(m_options.chatUrl);
    request.key = m_chatKey;
    request.replyLimit = m_options.upstreamReplyLimit;
    request.contentType = "application/json";
    request.timeout = std::chrono::seconds(55);  // under the 60 s the application waits
    return request;
}

void SpeechService::transcribe(const QByteArray& samples, std::function<void(Outcome)> done)
{
    if (auto endpoint = transcriptionEndpoint()) {
        const QByteArray boundary = multipart::newBoundary();
        endpoint->contentType = "multipart/form-data; boundary=" + boundary;
        endpoint->body = multipart::build({{QStringLiteral("model"), realtimeUpstreamModel.toUtf8()},
                                           {QStringLiteral("response_format"), "json"}},
                                          multipart::File{QStringLiteral("file"), QStringLiteral("audio.wav"),
                                                          "audio/wav", wav::file(samples)},
                                          boundary);
        m_upstream->post(*endpoint, [done = std::move(done)](Upstream::Reply reply) {
            if (reply.status == 0) {
                done(Outcome{std::nullopt, QStringLiteral("the transcription service gave no usable reply: %1").arg(reply.error)});
                return;
            }
            const QJsonValue text = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("text"));
            if (reply.status != 200 || !text.isString()) {
                done(Outcome{std::nullopt, QStringLiteral("the transcription service answered %1: %2")
                                               .arg(reply.status)
                                               .arg(QString::fromUtf8(reply.body.left(200)))});
                return;
            }
            done(Outcome{Transcript{text.toString().trimmed(), {}}, {}});
        });
        return;
    }
    if (!m_recognizer) {
        done(Outcome{std::nullopt, m_recognizerProblem});
        return;
    }
    // Recognition of one stretch takes a fraction of its length: done on this thread, in order.
    const SpeechRecognizer::Recognition recognition = m_recognizer->recognize(samples);
    noteActivity();
    done(Outcome{Transcript{recognition.text, recognition.words}, {}});
}

}  // namespace corvane::localbackend
