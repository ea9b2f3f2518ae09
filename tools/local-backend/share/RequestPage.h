#pragma once

#include "share/SendBounds.h"

#include <httplib.h>

#include <QString>

#include <optional>

namespace corvane::localbackend {

class Router;
struct Services;

// The public page of a request link, standing in for the public site: "/r/<slug>" offers a form of a
// name and one file; sending it makes one item in the link's workspace, as the owner's own engine
// would have stored it (the row, and the file in the bucket or the object store), so the owner's
// next pull brings it in. A recording's item is written as it was sent, in the step that stores it,
// so the sender's "Sent" means the owner has it; its MP4 with its length comes later as a new version
// (RecordingQueue). The body is streamed to disk, never held whole. A link, and a sender's address,
// may have only so many recordings waiting for their rewrite and send only so many files a minute
// (SendBounds, which keeps places past the link's bounds for addresses new to it): past that the
// answer is 429 with Retry-After, saying whose bound it was, and nothing sent before is touched; only
// what was kept counts. A refused send leaves neither a row nor a file: an unknown link (404), one
// switched off (410, also when that happens while the body is on its way), a file of the wrong kind
// for the link (422), content that is no image, movie or sound (415), a screenshot over the bucket's
// limit (413), a bad name (400), a body that came too slowly (408). A full disk is the server's fault (507).
class RequestPage {
public:
    explicit RequestPage(Services& services);

    void install(Router& router);

    static constexpr qsizetype senderLimit = 200;

    // What the first bytes of a file say it is: the record's kind and the file's extension.
    struct Sniffed {
        QString kind;
        QString extension;
    };
    [[nodiscard]] static std::optional<Sniffed> sniff(const QByteArray& head);
    // The file name an item sent as `sent` is kept under: its last component as a plain name, with the
    // extension its content showed; the kind's word when nothing of it is left.
    [[nodiscard]] static QString storedName(const QString& sent, const Sniffed& sniffed);

private:
    struct Link {
        QString workspace;
        QString owner;
        bool active = false;
        std::optional<QString> kind;
    };

    void form(const httplib::Request& request, httplib::Response& response);
    void script(const httplib::Request& request, httplib::Response& response);
    void send(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);
    [[nodiscard]] std::optional<Link> find(const QString& slug);
    // The same with the database lock already held.
    [[nodiscard]] std::optional<Link> findLocked(const QString& slug);

    Services& m_services;
    SendBounds m_bounds;
};

}  // namespace corvane::localbackend
