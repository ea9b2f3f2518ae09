#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;

namespace corvane::localbackend {

// The OpenAI-compatible services this backend forwards to when it is configured with one. Lives on the
// speech thread, whose event loop runs the transfers; waitFor() lets the HTTP server's threads use it.
// The key goes to the configured service only: a redirect to another scheme, host or port is not
// followed. A reply is read up to the request's limit and refused past it.
class Upstream : public QObject {
public:
    struct Request {
        QUrl url;
        QByteArray key;  // sent as the bearer token; empty sends none
        QByteArray contentType;
        QByteArray body;
        std::chrono::milliseconds timeout{60000};
        qint64 replyLimit = qint64(16) * 1024 * 1024;  // far past any real answer (the application's own cap)
    };
    struct Reply {
        enum class Failure { None, Unreachable, TooLarge, Redirected };

        int status = 0;  // 0 when no reply came that can be passed on
        QByteArray contentType;
        QByteArray body;
        QString error;   // why no reply came
        Failure failure = Failure::None;
    };

    explicit Upstream(QObject* parent = nullptr);

    // On the speech thread: sends the request and calls done there with the reply.
    void post(const Request& request, std::function<void(Reply)> done);
    // From any other thread: sends the request through the speech thread and waits for the reply.
    [[nodiscard]] Reply waitFor(const Request& request);

private:
    QNetworkAccessManager* m_network;
};

}  // namespace corvane::localbackend
