/*
 * Accepts loopback connections and gathers each one's bytes until a whole request is there, then
 * records it and answers from the script. A reply without a delay goes out straight away, while a
 * delayed one waits on the injected clock. Everything is driven by signals, so the event loop has
 * to run for requests to be read. Each connection carries one request and is closed after its
 * reply.
 */
#include "support/ScriptedServer.h"

#include "support/RequestHead.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace corvane::test {

ScriptedServer::ScriptedServer(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QUrl ScriptedServer::url() const
{
    return QUrl(u"http://127.0.0.1:%1"_s.arg(m_server.serverPort()));
}

void ScriptedServer::script(const QByteArray& path, Reply reply)
{
    m_script.insert(path, std::move(reply));
}

bool ScriptedServer::waitForRequests(qsizetype count, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    // The server's own reads are delivered by this loop, so a plain sleep here would leave the
    // count where it is.
    while (m_requests.size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return m_requests.size() >= count;
}

void ScriptedServer::read(QTcpSocket* socket)
{
    // The bytes so far live on the socket until a whole request is there.
    QByteArray buffer = socket->property("buffer").toByteArray();
    socket->setProperty("buffer", QVariant());  // the only reference left: a large body grows in place
    buffer += socket->readAll();
    const std::optional<RequestHead> head = parseRequestHead(buffer);
    // Parsing starts over from the first byte on each arrival: with the body at 50 and a length of
    // 10, it goes on once 60 bytes are there.
    if (!head || !head->isCompleteIn(buffer)) {
        socket->setProperty("buffer", buffer);
        return;
    }
    Request request{head->method, head->path, head->headers, buffer.mid(head->bodyStart, head->contentLength)};
    socket->setProperty("buffer", QByteArray());
    // Routes ignore the query: "/a?x=1" is looked up as "/a", while the recorded request keeps the
    // full path.
    const QByteArray route = request.path.left(request.path.indexOf('?') < 0 ? request.path.size()
                                                                             : request.path.indexOf('?'));
    // This is a copy taken before the signal, so a slot that calls script() changes later requests
    // only, even if this reply is delayed.
    const Reply reply = m_script.value(route, Reply{404, R"({"error":"not scripted"})"});
    m_requests << request;
    Q_EMIT requestReceived();
    if (reply.delay.count() <= 0) {
        answer(socket, reply);
        return;
    }
    ++m_pending;
    // The socket deletes itself on disconnect, which may happen before the clock gets there. The
    // count goes down either way.
    QPointer<QTcpSocket> guarded(socket);
    m_clock.schedule(reply.delay, this, [this, guarded, reply] {
        --m_pending;
        if (guarded && guarded->state() == QAbstractSocket::ConnectedState)
            answer(guarded, reply);
    });
}

void ScriptedServer::answer(QTcpSocket* socket, const Reply& reply)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    socket->write(out);
    // Closes only after the bytes just queued have been written.
    socket->disconnectFromHost();
}

}  // namespace corvane::test
