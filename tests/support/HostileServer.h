#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace corvane::test {

// An HTTP server on loopback that answers every request in one hostile way, for clients that must
// bound what they read from outside and keep their credentials to the host they were made for. It
// serves from the event loop of the thread that made it; a blocking client runs on another thread.
class HostileServer {
public:
    enum class Answer {
        LengthLie,  // announces a body of `announced` bytes, sends a little of it and waits
        CutShort,   // announces a body of `announced` bytes, sends a little of it and closes
        Endless,    // a body without a length, sent until the client closes or `bound` bytes went out
        Chunked,    // the same in chunked encoding
        Redirect,   // `status` with a Location of `location`
        Json,       // 200 with a small JSON object: the other host of a redirect
    };
    struct Script {
        Answer answer = Answer::Json;
        qint64 announced = qint64(2) << 30;
        qint64 bound = qint64(2) << 30;
        int status = 302;
        QUrl location;

        [[nodiscard]] static Script answering(Answer answer)
        {
            Script script;
            script.answer = answer;
            return script;
        }
        [[nodiscard]] static Script redirecting(int status, QUrl location)
        {
            Script script = answering(Answer::Redirect);
            script.status = status;
            script.location = std::move(location);
            return script;
        }
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
    };

    explicit HostileServer(Script script, const QHostAddress& address = QHostAddress::LocalHost);
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    // How later requests are answered.
    void setScript(Script script) { m_script = std::move(script); }

    // "http://<address>:<port>"; empty when the address could not be bound.
    [[nodiscard]] QUrl url() const;
    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    // The "authorization" and "apikey" values of every request that reached this server.
    [[nodiscard]] QList<QByteArray> credentialsReceived() const;
    // Body bytes handed to the sockets so far, over every connection.
    [[nodiscard]] qint64 bodyBytesSent() const { return m_bodyBytesSent; }
    // Connections the client closed before the whole answer went out.
    [[nodiscard]] int connectionsClosedEarly() const { return m_closedEarly; }
    // Runs the event loop until count connections have closed early; false when they did not in time.
    [[nodiscard]] bool waitForEarlyCloses(int count, int milliseconds = 10000) const;

private:
    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket);
    void stream(QTcpSocket* socket, bool chunked);

    Script m_script;
    QTcpServer m_server;
    QList<Request> m_requests;
    qint64 m_bodyBytesSent = 0;
    int m_closedEarly = 0;
    QObject m_context;  // owns the connections; goes first, so no handler outlives what it counts
};

// A second loopback address: another host as far as origins go, on the same machine.
[[nodiscard]] inline QHostAddress otherLoopbackHost()
{
    return QHostAddress(QStringLiteral("127.0.0.2"));
}

}  // namespace corvane::test
