#pragma once

#include <httplib.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <variant>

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

// Marks a reply whose request body was not read to the end: the connection cannot be reused.
void closeAfterReply(httplib::Response& response);

// Why a route that takes JSON did not read a request body.
enum class BodyRefusal {
    TooLarge,  // past the route's cap
    Form,      // a multipart form, which the library hands out only part by part
    TooSlow,   // its client sent it too slowly, and was cut off (ConnectionServer)
};

// What a client whose body came too slowly is told, with the bound it did not keep.
[[nodiscard]] QString bodyTooSlowText();

// The 408 of a body that came too slowly, in one shape for every route.
class SlowBodyError : public HttpError {
public:
    void render(const httplib::Request& request, httplib::Response& response) const override;
};

// A request body of at most `limit` bytes, or why it was not read (the rest stays unread).
[[nodiscard]] std::variant<QByteArray, BodyRefusal> readBodyOrRefusal(const httplib::Request& request,
                                                                      const httplib::ContentReader& reader,
                                                                      size_t limit);

// The body of a route that takes JSON, of at most `limit` bytes. A larger body or a form is read no
// further: the connection closes after the reply, and the error that refusal(BodyRefusal) gives, in
// the route's own shape, is thrown.
template <typename Refusal>
QByteArray readBody(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader,
                    size_t limit, const Refusal& refusal)
{
    std::variant<QByteArray, BodyRefusal> body = readBodyOrRefusal(request, reader, limit);
    if (QByteArray* bytes = std::get_if<QByteArray>(&body))
        return std::move(*bytes);
    closeAfterReply(response);
    if (std::get<BodyRefusal>(body) == BodyRefusal::TooSlow)
        throw SlowBodyError();
    throw refusal(std::get<BodyRefusal>(body));
}

// True for text that holds a control character: it would end, or lose, a header it is sent back in.
[[nodiscard]] bool hasControlCharacter(const QString& text);

// "%XX" escapes for one path segment or one query value.
[[nodiscard]] QString percentEncode(const QString& text);

}  // namespace http
}  // namespace corvane::localbackend
