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
class Upstream : public QObject {
public:
    struct Request {
        QUrl url;
        QByteArray key;  // sent as the bearer token; empty sends none
        QByteArray contentType;
        QByteArray body;
        std::chrono::milliseconds timeout{60000};
    };
    struct Reply {
        int status = 0;  // 0 when no HTTP reply came
        QByteArray contentType;
        QByteArray body;
        QString error;   // why no reply came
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
