#include "local-backend-ai/SpeechBackend.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUrlQuery>

#include <future>

namespace corvane::test {

const QStringList& SpeechBackend::sentences()
{
    static const QStringList list{QStringLiteral("hello world this is a test of dictation"),
                                  QStringLiteral("good morning everyone"),
                                  QStringLiteral("please open the settings page")};
    return list;
}

SpeechBackend::SpeechBackend(QStringList extraArguments)
{
    grammar = audio.grammar(sentences());
    LocalBackend::Options options;
    options.extraArguments = QStringList{QStringLiteral("--grammar"), grammar} + extraArguments;
    backend = std::make_unique<LocalBackend>(options);
    if (!backend->isRunning())
        return;
    http = std::make_unique<BackendHttp>(*backend);
    session = http->signUp(email(), password());
}

QString SpeechBackend::problem() const
{
    if (grammar.isEmpty())
        return QStringLiteral("no grammar: %1").arg(audio.error());
    if (!backend->isRunning())
        return backend->errorString();
    if (session.accessToken.isEmpty())
        return QStringLiteral("the sign-up failed");
    return {};
}

QString SpeechBackend::realtimeToken(qint64 expiresIn, const QString& role) const
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return signedToken(QJsonObject{{QStringLiteral("role"), role},
                                   {QStringLiteral("aud"), QStringLiteral("realtime")},
                                   {QStringLiteral("sub"), session.userId},
                                   {QStringLiteral("iat"), now},
                                   {QStringLiteral("exp"), now + expiresIn}},
                       secretOf(*backend, QStringLiteral("jwt-secret")));
}

QUrl SpeechBackend::realtimeUrl() const
{
    QUrl url = backend->realtimeUrl();
    url.setPath(QStringLiteral("/v1/audio/transcriptions/realtime"));
    url.setQuery(QUrlQuery{{QStringLiteral("model"), QStringLiteral("voxtral-mini-transcribe-realtime-2602")}});
    return url;
}

HttpReply whileServing(const std::function<HttpReply()>& request)
{
    std::future<HttpReply> reply = std::async(std::launch::async, request);
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return reply.get();
}

QString writeKeyFile(const QString& folder, const QByteArray& key)
{
    QFile file(QDir(folder).filePath(QStringLiteral("key-%1").arg(QString::fromLatin1(key.toHex().left(16)))));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(key + '\n');
    return file.fileName();
}

}  // namespace corvane::test
