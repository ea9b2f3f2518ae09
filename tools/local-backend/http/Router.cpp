/*
 * Puts each route's handler into the form that cpp-httplib calls, with the key check and error
 * handling around it. A handler first goes through gated(), then onto the server: get() registers
 * it once, the other four go through addWithBody(), which registers it twice. The wrapped handlers
 * hold a reference to the gateway and none to the Router.
 */
#include "http/Router.h"

#include "auth/Gateway.h"

namespace corvane::localbackend {

namespace {

// Adapts a body-reading handler to a request without a body: both forms of the reader report
// success without calling a receiver, so the handler sees an empty but complete body.
http::Handler withoutBody(const http::ReaderHandler& handler)
{
    return [handler](const httplib::Request& request, httplib::Response& response) {
        const httplib::ContentReader empty([](const httplib::ContentReceiver&) { return true; },
                                           [](const httplib::MultipartContentHeader&, const httplib::ContentReceiver&) {
                                               return true;
                                           });
        handler(request, response, empty);
    };
}

}  // namespace

http::ReaderHandler Router::gated(http::ReaderHandler handler, Access access) const
{
    if (access == Access::Open)
        return http::guarded(std::move(handler));
    // guarded() goes outermost, so an exception thrown in admit() is rendered just like one from
    // the handler.
    return http::guarded(http::ReaderHandler(
        [&gateway = m_gateway, handler = std::move(handler)](const httplib::Request& request,
                                                             httplib::Response& response,
                                                             const httplib::ContentReader& reader) {
            // A refused request never reaches the handler, and the reply is what admit() left in
            // the response.
            if (!gateway.admit(request, response)) {
                http::closeAfterReply(response);  // the body, if any, stays unread
                return;
            }
            handler(request, response, reader);
        }));
}

void Router::get(const std::string& pattern, http::Handler handler, Access access)
{
    const auto wrapped = gated(
        [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response,
                                       const httplib::ContentReader&) { handler(request, response); },
        access);
    m_server.Get(pattern, withoutBody(wrapped));
}

void Router::post(const std::string& pattern, http::ReaderHandler handler, Access access)
{
    addWithBody(Method::Post, pattern, std::move(handler), access);
}

void Router::put(const std::string& pattern, http::ReaderHandler handler, Access access)
{
    addWithBody(Method::Put, pattern, std::move(handler), access);
}

void Router::patch(const std::string& pattern, http::ReaderHandler handler, Access access)
{
    addWithBody(Method::Patch, pattern, std::move(handler), access);
}

void Router::remove(const std::string& pattern, http::ReaderHandler handler, Access access)
{
    addWithBody(Method::Delete, pattern, std::move(handler), access);
}

void Router::addWithBody(Method method, const std::string& pattern, http::ReaderHandler handler, Access access)
{
    const httplib::Server::HandlerWithContentReader withBody = gated(std::move(handler), access);
    // Built from the gated handler, so the key check also covers requests without a body.
    const httplib::Server::Handler bodiless = withoutBody(withBody);
    switch (method) {
    case Method::Post:
        m_server.Post(pattern, withBody).Post(pattern, bodiless);
        break;
    case Method::Put:
        m_server.Put(pattern, withBody).Put(pattern, bodiless);
        break;
    case Method::Patch:
        m_server.Patch(pattern, withBody).Patch(pattern, bodiless);
        break;
    case Method::Delete:
        m_server.Delete(pattern, withBody).Delete(pattern, bodiless);
        break;
    }
}

}  // namespace corvane::localbackend
