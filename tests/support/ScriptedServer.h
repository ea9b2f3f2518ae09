#pragma once

#include "foundation/Clock.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <chrono>

class QTcpSocket;

namespace corvane::test {

// An HTTP server on loopback that answers each path with a scripted reply, optionally after a delay
// on an injected clock, and keeps every request it received byte for byte. For timing cases of
// clients (a reply after 2 s against a 1.5 s deadline) without sleeping.
class ScriptedServer final : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray path;                    // with the query
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        std::chrono::milliseconds delay{0};
    };

    explicit ScriptedServer(Clock& clock, QObject* parent = nullptr);

    [[nodiscard]] QUrl url() const;
    // Every later request for path gets reply; an unscripted path gets 404.
    void script(const QByteArray& path, Reply reply);
    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    // Runs the event loop until count requests have arrived in all; false when they did not in time.
    bool waitForRequests(qsizetype count, int milliseconds = 10000);
    // Requests whose reply is still held back by its delay.
    [[nodiscard]] int pendingReplies() const { return m_pending; }

Q_SIGNALS:
    void requestReceived();

private:
    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Reply& reply);

    Clock& m_clock;
    QTcpServer m_server;
    QMap<QByteArray, Reply> m_script;
    QList<Request> m_requests;
    int m_pending = 0;
};

}  // namespace corvane::test
