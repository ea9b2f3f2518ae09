/*
 * Accepts connections, gathers each request until it is complete, records it and answers in the
 * way the script names at that moment. Control runs from the newConnection handler through read()
 * to answer(), and on to stream() for the two long bodies. These steps are handlers on the event
 * loop, so nothing is served while that loop stands still. Per-connection state lives in
 * properties of the socket, while the request list and the counters are shared by all connections.
 */
#include "support/HostileServer.h"

#include "support/RequestHead.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

using namespace Qt::StringLiterals;

namespace corvane::test {

namespace {

// What the sockets may hold unsent before the next piece goes out: enough to keep loopback busy,
// little enough that the server itself stays small.
constexpr qint64 pendingBound = 1 << 20;
constexpr qint64 pieceSize = 64 * 1024;

QByteArray statusText(int status)
{
    // Codes outside this list still get a reason phrase, so a script may use any status number.
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    }
    return "Hostile";
}

}  // namespace

HostileServer::HostileServer(Script script, const QHostAddress& address) : m_script(std::move(script))
{
    // Port 0 lets the system pick a free port, which url() reads back. A failed listen shows only
    // as an empty url().
    m_server.listen(address, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_context, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // A pending connection starts as a child of m_server. Under m_context it is destroyed
            // first, while the counters its handlers touch still exist.
            socket->setParent(&m_context);
            QObject::connect(socket, &QTcpSocket::readyRead, &m_context, [this, socket] { read(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QUrl HostileServer::url() const
{
    if (!m_server.isListening())
        return {};
    return QUrl(u"http://%1:%2"_s.arg(m_server.serverAddress().toString()).arg(m_server.serverPort()));
}

QList<QByteArray> HostileServer::credentialsReceived() const
{
    QList<QByteArray> credentials;
    for (const Request& request : m_requests) {
        for (const char* name : {"authorization", "apikey"}) {
            if (request.headers.contains(name))
                credentials << request.headers.value(name);
        }
    }
    return credentials;
}

bool HostileServer::waitForEarlyCloses(int count, int milliseconds) const
{
    const QDeadlineTimer deadline(milliseconds);
    // The closes are counted by handlers on this event loop, so the wait has to process events; a
    // plain sleep would never see the count rise.
    while (m_closedEarly < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return m_closedEarly >= count;
}

void HostileServer::read(QTcpSocket* socket)
{
    // The whole request is read before the answer: a client still sending its body would see the
    // connection fail, not the answer it must cope with.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // A request may arrive in several pieces; what came so far stays with its own socket, so
    // parallel connections do not mix.
    socket->setProperty("buffer", buffer);
    const std::optional<RequestHead> head = parseRequestHead(buffer);
    // Each connection gets one answer. Bytes that follow it are neither recorded as a request nor
    // answered.
    if (!head || !head->isCompleteIn(buffer) || socket->property("answered").toBool())
        return;
    const Request request{head->method, head->path, head->headers};
    socket->setProperty("buffer", QVariant());
    socket->setProperty("answered", true);
    m_requests << request;
    answer(socket);
}

void HostileServer::answer(QTcpSocket* socket)
{
    switch (m_script.answer) {
    case Answer::LengthLie: {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(m_script.announced) + "\r\n\r\n");
        const QByteArray start(pieceSize, ' ');
        socket->write(start);
        m_bodyBytesSent += start.size();
        // The rest never comes: a client that trusts the length waits for it, one that reads it refuses.
        QObject::connect(socket, &QTcpSocket::disconnected, &m_context, [this] { ++m_closedEarly; });
        return;
    }
    case Answer::CutShort: {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(m_script.announced) + "\r\n\r\n");
        // At least one byte stays missing for any announced length above zero: 100 announced sends
        // 99, and the 2 GiB default sends 64 KiB.
        const QByteArray start(std::min<qint64>(pieceSize, m_script.announced - 1), ' ');
        socket->write(start);
        m_bodyBytesSent += start.size();
        // Closes only after the queued bytes are written, so the client does get the start of the
        // body.
        socket->disconnectFromHost();
        return;
    }
    case Answer::Endless:
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
        stream(socket, false);
        return;
    case Answer::Chunked:
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
        stream(socket, true);
        return;
    case Answer::Redirect:
        socket->write("HTTP/1.1 " + QByteArray::number(m_script.status) + ' ' + statusText(m_script.status)
                      + "\r\nLocation: " + m_script.location.toEncoded()
                      + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    case Answer::Json:
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                      "Connection: close\r\n\r\n{}");
        socket->disconnectFromHost();
        return;
    }
}

void HostileServer::stream(QTcpSocket* socket, bool chunked)
{
    // Shared, because the pump and the disconnected handler each hold their own copy of the
    // pointer and must see the same count.
    auto sent = std::make_shared<qint64>(0);
    const qint64 bound = m_script.bound;
    const QByteArray piece(pieceSize, ' ');
    QPointer<QTcpSocket> guarded(socket);
    const auto pump = [this, guarded, sent, bound, chunked, piece] {
        // After disconnectFromHost() the state is no longer connected, so late bytesWritten
        // signals end here and the closing chunk is not written twice.
        if (!guarded || guarded->state() != QAbstractSocket::ConnectedState)
            return;
        // Stops at about 1 MiB queued, some 16 pieces, and goes on when bytesWritten calls the
        // pump again. Without this limit the whole body would pile up in memory.
        while (guarded->bytesToWrite() < pendingBound && *sent < bound) {
            // The last piece is cut to fit: a bound of 100000 goes out as 65536 and then 34464
            // bytes.
            const qint64 size = std::min<qint64>(piece.size(), bound - *sent);
            // A chunk starts with its size in hexadecimal, so a full piece is announced as 10000.
            // This framing is not part of the byte counts.
            if (chunked)
                guarded->write(QByteArray::number(size, 16) + "\r\n" + piece.left(size) + "\r\n");
            else
                guarded->write(piece.left(size));
            *sent += size;
            m_bodyBytesSent += size;
        }
        if (*sent >= bound) {
            if (chunked)
                guarded->write("0\r\n\r\n");
            guarded->disconnectFromHost();
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, &m_context, pump);
    QObject::connect(socket, &QTcpSocket::disconnected, &m_context, [this, sent, bound] {
        if (*sent < bound)
            ++m_closedEarly;
    });
    pump();
}

}  // namespace corvane::test
