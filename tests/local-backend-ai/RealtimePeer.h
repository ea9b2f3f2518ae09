#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

namespace corvane::test {

// A raw client of the realtime transcription websocket: sends JSON messages and collects what comes
// back; waits by running the caller's event loop.
class RealtimePeer {
public:
    RealtimePeer()
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            received << QJsonDocument::fromJson(text.toUtf8()).object();
        });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
    }

    bool open(const QUrl& url, const QStringList& protocols)
    {
        QWebSocketHandshakeOptions options;
        options.setSubprotocols(protocols);
        socket.open(QNetworkRequest(url), options);
        return waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState || closed; }) &&
               socket.state() == QAbstractSocket::ConnectedState;
    }

    void send(const QJsonObject& message)
    {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }

    void sendAudio(const QByteArray& samples)
    {
        for (qsizetype at = 0; at < samples.size(); at += 3200)
            send({{QStringLiteral("type"), QStringLiteral("input_audio.append")}, {QStringLiteral("audio"), QString::fromLatin1(samples.mid(at, 3200).toBase64())}});
    }

    // The next message not read yet; an empty object when none came in time.
    QJsonObject next()
    {
        if (!waitUntil([&] { return received.size() > read || closed; }) || received.size() <= read)
            return {};
        return received.at(read++);
    }

    // Reads up to and including the next message of this type; the deltas before it are kept.
    QJsonObject nextOfType(const QString& type, QStringList* deltas = nullptr)
    {
        for (QJsonObject message = next(); !message.isEmpty(); message = next()) {
            if (message[QStringLiteral("type")].toString() == type)
                return message;
            if (deltas && message[QStringLiteral("type")].toString() == QStringLiteral("transcription.text.delta"))
                *deltas << message[QStringLiteral("text")].toString();
        }
        return {};
    }

    bool waitForClose() { return waitUntil([&] { return closed; }); }

    template <typename Condition>
    static bool waitUntil(Condition condition)
    {
        // A guard against a hang, not a measure: decoding under a sanitizer on a loaded machine can fall
        // well behind the audio.
        const QDeadlineTimer deadline(120'000);
        while (!condition() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return condition();
    }

    QWebSocket socket;
    QList<QJsonObject> received;
    qsizetype read = 0;
    bool closed = false;
};

}  // namespace corvane::test
