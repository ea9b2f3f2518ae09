#pragma once

#include "storage/UrlSigner.h"

#include <httplib.h>

namespace corvane::localbackend {

class Router;
struct Services;

// The media edge function (/functions/v1/media/get, /put, /delete) and the object-store endpoint its
// signed URLs point to. Objects live at "<workspace>/<kind>/<id>/<file>" of the caller's own workspace;
// the store streams bodies to and from disk and checks every URL's signature and expiry.
class MediaRoutes {
public:
    explicit MediaRoutes(Services& services);

    void install(Router& router);

private:
    void call(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);
    void putObject(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);
    void getObject(const httplib::Request& request, httplib::Response& response);
    [[nodiscard]] QString signedKey(const httplib::Request& request, const QString& method) const;

    Services& m_services;
    UrlSigner m_signer;
};

}  // namespace corvane::localbackend
