#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>

namespace corvane::test {

// An HTTP service on loopback whose replies a test sets per path; it keeps every request it got.
class FakeService final : public QAbstractHttpServer {
public:
    struct Request {
        QByteArray method;
        QString path;
        QString query;  // as sent, still encoded
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        [[nodiscard]] QByteArray header(const QByteArray& name) const;
        [[nodiscard]] bool hasHeader(const QByteArray& name) const;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    FakeService();

    [[nodiscard]] QUrl url() const { return m_url; }
    // Replies for path, in order; the last one repeats once the others are used.
    void reply(const QString& path, Reply reply);
    void replyWith(const QString& path, std::function<Reply(const Request&)> handler);

    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    [[nodiscard]] qsizetype count(const QString& path) const;
    // Spins the event loop until count(path) reaches n; false after a few seconds without.
    [[nodiscard]] bool waitFor(const QString& path, qsizetype n) const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    QUrl m_url;
    QList<Request> m_requests;
    QMap<QString, std::deque<Reply>> m_replies;
    QMap<QString, std::function<Reply(const Request&)>> m_handlers;
};

}  // namespace corvane::test
