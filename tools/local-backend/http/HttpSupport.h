#pragma once

#include <httplib.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace corvane::localbackend {

// A failure that a route reports to its caller in the shape of its own API. Handlers throw it from any
// depth; guarded() renders it.
class HttpError : public std::exception {
public:
    virtual void render(const httplib::Request& request, httplib::Response& response) const = 0;
    [[nodiscard]] const char* what() const noexcept override { return "http error"; }
};

namespace http {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
using ReaderHandler =
    std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>;

// Wraps a handler so that an HttpError becomes its reply and anything else a 500, never a crash.
[[nodiscard]] Handler guarded(Handler handler);
[[nodiscard]] ReaderHandler guarded(ReaderHandler handler);

[[nodiscard]] QByteArray compactJson(const QJsonValue& value);
void replyJson(httplib::Response& response, int status, const QJsonValue& value);
void replyEmpty(httplib::Response& response, int status);

[[nodiscard]] QString header(const httplib::Request& request, const char* name);
[[nodiscard]] QString parameter(const httplib::Request& request, const char* name);
[[nodiscard]] QString fromStd(const std::string& text);

// Reads a request body of at most `limit` bytes; nullopt when it is larger (the rest is left unread).
[[nodiscard]] std::optional<QByteArray> readBody(const httplib::ContentReader& reader, size_t limit);

// Marks a reply whose request body was not read to the end: the connection cannot be reused.
void closeAfterReply(httplib::Response& response);

// True for text that holds a control character: it would end, or lose, a header it is sent back in.
[[nodiscard]] bool hasControlCharacter(const QString& text);

// "%XX" escapes for one path segment or one query value.
[[nodiscard]] QString percentEncode(const QString& text);

}  // namespace http
}  // namespace corvane::localbackend
