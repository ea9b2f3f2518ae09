#pragma once

#include "share/SharedText.h"
#include "storage/ObjectStore.h"

#include <httplib.h>

#include <QString>

#include <optional>

namespace corvane::localbackend {

class Router;
struct Services;

// The public page of a share link, standing in for the public site so that a shared item can be
// opened on this machine: "/s/<slug>" shows the item's name and description and, for a screenshot or
// a recording, its picture or a video that starts at the "t" seconds asked, with a recording's
// transcript under it once there is one; "/s/<slug>/file" streams the current version's file from the
// bucket or the object store, with byte ranges so a video can seek. The link is the only credential,
// as on the public site. Everything an item holds came from its owner or whoever sent it: it is
// cleaned as the application shows it (SharedText), escaped into the page and served under a type of
// our choosing.
class SharePage {
public:
    explicit SharePage(Services& services) : m_services(services) {}

    void install(Router& router);

private:
    struct Shared {
        QString kind;
        SharedText text;
        std::optional<StoredObject> file;  // the current version's, once uploaded
        QString fileName;
    };

    void page(const httplib::Request& request, httplib::Response& response);
    void file(const httplib::Request& request, httplib::Response& response);
    // The item shared under the slug, unless it is gone or deleted.
    [[nodiscard]] std::optional<Shared> find(const QString& slug);

    Services& m_services;
};

}  // namespace corvane::localbackend
