/*
 * Starts a local backend for speech tests, signs a user up and builds the tokens, URLs and
 * requests those tests need. The constructor works in a fixed order: the grammar file first,
 * because its path goes on the command line, then the backend, then the HTTP client and the
 * sign-up. It reports no failure itself, so problem() has to be asked before anything that uses
 * the client or the session. Two free helpers serve tests that put a scripted upstream behind the
 * backend.
 */
#include "local-backend-ai/SpeechBackend.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtEndian>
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

SpeechBackend::SpeechBackend(QStringList extraArguments, Recogniser recogniser) : m_recogniser(recogniser)
{
    LocalBackend::Options options;
    if (recogniser == Recogniser::SentenceGrammar) {
        grammar = audio.grammar(sentences());
        options.extraArguments = QStringList{QStringLiteral("--grammar"), grammar};
    }
    options.extraArguments += extraArguments;
    backend = std::make_unique<LocalBackend>(options);
    // Leaves http null and the session without a token; problem() then gives the backend's own
    // error.
    if (!backend->isRunning())
        return;
    http = std::make_unique<BackendHttp>(*backend);
    session = http->signUp(email(), password());
}

// Checks in the order of construction, so the earliest failure is the one reported. With the
// language model an empty grammar is normal and is passed over.
QString SpeechBackend::problem() const
{
    if (m_recogniser == Recogniser::SentenceGrammar && grammar.isEmpty())
        return QStringLiteral("no grammar: %1").arg(audio.error());
    if (!backend->isRunning())
        return backend->errorString();
    if (session.accessToken.isEmpty())
        return QStringLiteral("the sign-up failed");
    return {};
}

// The expiry is counted from the current second: at 1000, the default 840 gives exp 1840, and -1
// gives 999, already past. The subject is the signed-up user, so the sign-up must have succeeded.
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

QString SpeechBackend::transcribedWhole(const QByteArray& samples) const
{
    // Builds a 44-byte header with both size fields zero: 4 + 4 + 8 + 20 bytes up to "data", then
    // 4 + 4. The sizes are filled in below at offsets 4 and 40.
    QByteArray wav = "RIFF" + QByteArray(4, '\0') + "WAVEfmt " + QByteArray::fromHex("1000000001000100803e0000007d000002001000")
                     + "data" + QByteArray(4, '\0') + samples;
    // The RIFF size leaves out its own first 8 bytes. For 32000 bytes of samples the file has
    // 32044, so this field gets 32036 and the data field 32000.
    qToLittleEndian<quint32>(quint32(wav.size() - 8), wav.data() + 4);
    qToLittleEndian<quint32>(quint32(samples.size()), wav.data() + 40);
    const std::string boundary = "corvane-whole-decoding";
    const std::string body =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-large-v3-turbo\r\n--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"speech.wav\"\r\nContent-Type: audio/wav\r\n\r\n"
        + wav.toStdString() + "\r\n--" + boundary + "--\r\n";
    const HttpReply reply = http->send("POST", "/functions/v1/ai/groq/audio/transcriptions", userHeaders(), body,
                                       "multipart/form-data; boundary=" + boundary);
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object().value(QStringLiteral("text")).toString();
}

HttpReply whileServing(const std::function<HttpReply()>& request)
{
    // The async policy is needed: a deferred task would never report ready, and the loop below
    // would not end.
    std::future<HttpReply> reply = std::async(std::launch::async, request);
    // Waiting in get() at once would stop this thread's event loop, and an upstream served from it
    // could not answer the request. Once the loop ends, get() returns without blocking.
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return reply.get();
}

QString writeKeyFile(const QString& folder, const QByteArray& key)
{
    // The name comes from the first eight bytes of the key, as 16 hex digits. Keys that share
    // those bytes share a file, and the later one replaces the earlier.
    QFile file(QDir(folder).filePath(QStringLiteral("key-%1").arg(QString::fromLatin1(key.toHex().left(16)))));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(key + '\n');
    return file.fileName();
}

}  // namespace corvane::test
