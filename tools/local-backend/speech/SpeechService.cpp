#include "speech/SpeechService.h"

#include "Options.h"
#include "http/Multipart.h"
#include "realtime/RealtimeServer.h"
#include "speech/WavFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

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

}  // namespace

SpeechService::SpeechService(const Options& options, const Jwt& jwt) : m_options(options), m_jwt(jwt)
{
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

    if (decodesHere())
        loadSpare();

    m_thread.start();
    m_context = std::make_unique<QObject>();
    m_context->moveToThread(&m_thread);
    bool listening = false;
    QMetaObject::invokeMethod(
        m_context.get(),
        [&] {
            m_upstream = new Upstream(m_context.get());
            m_realtime = new RealtimeServer(*this, m_jwt, m_context.get());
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
            const QObjectList children = m_context->children();
            qDeleteAll(children);
        },
        Qt::BlockingQueuedConnection);
    m_upstream = nullptr;
    m_realtime = nullptr;
    m_thread.quit();
    m_thread.wait();
    m_decoders.waitForDone();  // a step in progress ends before the recogniser may go
    m_spare.reset();
    m_context.reset();  // its thread has ended, so it may go from here
}

std::unique_ptr<SpeechRecognizer::Stream> SpeechService::takeStream()
{
    std::unique_ptr<SpeechRecognizer::Stream> stream;
    {
        const std::lock_guard lock(m_spareMutex);
        stream = std::move(m_spare);
    }
    loadSpare();
    return stream ? std::move(stream) : m_recognizer->stream();
}

void SpeechService::loadSpare()
{
    {
        const std::lock_guard lock(m_spareMutex);
        if (m_spare || m_loadingSpare)
            return;
        m_loadingSpare = true;
    }
    m_decoders.start([this] {
        std::unique_ptr<SpeechRecognizer::Stream> spare = m_recognizer->stream();
        const std::lock_guard lock(m_spareMutex);
        m_spare = std::move(spare);
        m_loadingSpare = false;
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
    done(Outcome{Transcript{recognition.text, recognition.words}, {}});
}

}  // namespace corvane::localbackend
