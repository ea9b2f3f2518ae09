/*
 * Runs an HTTP server on loopback that answers from a script and remembers what it was asked. A
 * test sets replies or handlers by path, then sends requests to the server's URL; handleRequest
 * records each one, picks an answer and writes it out. count and waitFor read that same record.
 * Answers go out only while the event loop runs, so a test has to keep it spinning.
 */
#include "backend/FakeService.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTest>

namespace corvane::test {
namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

}  // namespace

// Takes the first header whose name matches, whatever its case. An absent header and one without a
// value both come back empty; hasHeader tells them apart.
QByteArray FakeService::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool FakeService::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

FakeService::FakeService()
{
    // Port 0 lets the system pick a free port, so several services can run side by side in one
    // test.
    const quint16 port = listen(QHostAddress::LocalHost, 0);
    m_url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

void FakeService::reply(const QString& path, Reply reply)
{
    m_replies[path].push_back(std::move(reply));
}

void FakeService::replyWith(const QString& path, std::function<Reply(const Request&)> handler)
{
    m_handlers[path] = std::move(handler);
}

qsizetype FakeService::count(const QString& path) const
{
    // The recorded path has no query and the method isn't looked at, so GET /a?x=1 and POST /a
    // both count for /a.
    return std::count_if(m_requests.begin(), m_requests.end(), [&](const Request& r) { return r.path == path; });
}

bool FakeService::waitFor(const QString& path, qsizetype n) const
{
    return QTest::qWaitFor([&] { return count(path) >= n; }, 20000);
}

bool FakeService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    Request recorded{methodName(request.method()), request.url().path(),
                     request.url().query(QUrl::FullyEncoded), request.headers(), request.body()};
    // Recorded before an answer is chosen, so requests to unknown paths count too.
    m_requests.append(recorded);
    Reply reply{404, R"({"message":"no such route"})", {}};
    // A handler wins over replies queued for the same path; a path with neither keeps the 404
    // above.
    if (const auto handler = m_handlers.find(recorded.path); handler != m_handlers.end()) {
        reply = (*handler)(recorded);
    } else if (auto queued = m_replies.find(recorded.path); queued != m_replies.end() && !queued->empty()) {
        reply = queued->front();
        // The front is dropped only while another reply stands behind it: with A and B queued,
        // three requests get A, B, B.
        if (queued->size() > 1)
            queued->pop_front();
    }
    auto responder = makeResponder(request, socket);
    QList<QPair<QByteArray, QByteArray>> headers = reply.headers;
    if (std::none_of(headers.begin(), headers.end(), [](const auto& h) { return h.first.toLower() == "content-type"; }))
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto& [name, value] : headers)
        responder.writeHeader(name, value);
    // Worked out from the body, so a reply that listed its own length would send this header
    // twice.
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
    // Tells the base class the request is dealt with; on false it would go on to missingHandler.
    return true;
}

void FakeService::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

}  // namespace corvane::test
