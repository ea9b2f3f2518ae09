/*
 * Answers a share link with an HTML page about one item and, under a second address, with the
 * item's file. Both handlers go through find(), which leads from the slug to the share row, from
 * there to the item row, and on to the stored object of the current version. What find() returns
 * may lack a file, in which case the page shows text alone and the file address answers 404.
 * Nothing is remembered between requests, so a change to the item shows on the next one.
 */
#include "share/SharePage.h"

#include "Services.h"
#include "data/Database.h"
#include "http/FileResponse.h"
#include "http/Router.h"
#include "share/SharedText.h"

#include "foundation/ItemVersions.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace corvane::localbackend {

namespace {

// A slug as the sync engine makes them; anything else is simply not found.
bool isSlug(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(text).hasMatch();
}

// The type a file is served under comes from its kind and name, never from what its uploader declared:
// a page of ours must not become whatever an upload says it is.
QString servedType(const QString& kind, const QString& fileName)
{
    // Only the last suffix counts, in lower case: a recording named "Talk.final.MP4" gives
    // video/mp4. A screenshot named "a.mp4" matches nothing in its branch and ends at the general
    // type below, so page() shows no picture for it and file() sends it as a download.
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (kind == QLatin1String("screenshot")) {
        if (extension == QLatin1String("png"))
            return QStringLiteral("image/png");
        if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
            return QStringLiteral("image/jpeg");
    } else if (kind == QLatin1String("recording")) {
        if (extension == QLatin1String("mp4"))
            return QStringLiteral("video/mp4");
        if (extension == QLatin1String("m4a"))
            return QStringLiteral("audio/mp4");
        if (extension == QLatin1String("mov"))
            return QStringLiteral("video/quicktime");
        if (extension == QLatin1String("webm"))
            return QStringLiteral("video/webm");
    }
    return QStringLiteral("application/octet-stream");
}

QStringList stringList(const QString& json)
{
    // Text that is no JSON array gives an empty list, so find() then takes the file as not listed
    // there.
    QStringList names;
    for (const QJsonValue value : QJsonDocument::fromJson(json.toUtf8()).array())
        names.append(value.toString());
    return names;
}


// Puts both strings in as they come, so callers must pass a title already escaped and a body that
// is finished markup.
QString html(const QString& title, const QString& body)
{
    // One arg() call fills both places at once, so a "%2" typed in an item's title stays as text;
    // with chained calls the second would replace it by the body.
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<title>%1</title><style>"
                          "body{margin:0;padding:40px 24px;background:#1e1e20;color:#f5f5f7;"
                          "font-family:Inter,system-ui,sans-serif}"
                          "main{max-width:1100px;margin:0 auto}h1{font-size:24px;font-weight:600;margin:0 0 8px}"
                          "p{color:#d1d1d6;white-space:pre-wrap;overflow-wrap:anywhere;margin:0 0 24px}"
                          "img,video,audio{display:block;max-width:100%;border-radius:12px}"
                          ".transcript{margin-top:32px}.transcript h2{font-size:17px;font-weight:600;margin:0 0 12px}"
                          // One column of times as wide as the longest, so that every line's text starts alike.
                          ".transcript ol{list-style:none;margin:0;padding:0;display:grid;"
                          "grid-template-columns:max-content 1fr;column-gap:16px}"
                          ".transcript li{display:contents}"
                          ".transcript time,.transcript span{padding:6px 0;line-height:1.5}"
                          ".transcript time{color:#98989d;font-variant-numeric:tabular-nums}"
                          ".transcript span{color:#f5f5f7;overflow-wrap:anywhere;min-width:0}"
                          "</style></head><body><main>%2</main></body></html>\n")
        .arg(title, body);
}

void replyPage(httplib::Response& response, int status, const QString& page)
{
    response.status = status;
    // Nothing but the page's own style and its item's file: no script can run in it.
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'");
    response.set_header("X-Content-Type-Options", "nosniff");
    // The page's address contains the slug, and the slug alone opens the item, so it must not
    // travel on to other sites in a Referer header.
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_content(page.toStdString(), "text/html; charset=utf-8");
}

// A malformed slug, an unknown one, a deleted item and a missing file all get this same answer,
// which doesn't tell them apart.
void replyNotFound(httplib::Response& response)
{
    replyPage(response, 404, html(QStringLiteral("Not found"),
                                  QStringLiteral("<h1>Not found</h1><p>This link doesn't lead to anything.</p>")));
}

// Whole seconds of "t", when it is one; anything else starts at the beginning.
std::optional<QString> startSecond(const httplib::Request& request)
{
    // Nine digits at most always fit the conversion below, which also drops leading zeros: "0090"
    // becomes "90", while "1m30" or an absent "t" gives nothing.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    const QString value = http::parameter(request, "t");
    if (!digits.match(value).hasMatch())
        return std::nullopt;
    return QString::number(value.toLongLong());
}

}  // namespace

void SharePage::install(Router& router)
{
    using namespace std::placeholders;
    // The group takes no slash, so "abc/file" is never read as a slug. Both handlers keep a bare
    // pointer to this object, which must therefore outlive the router's use of them.
    router.get("/s/([^/]+)", std::bind(&SharePage::page, this, _1, _2), Router::Access::Open);
    router.get("/s/([^/]+)/file", std::bind(&SharePage::file, this, _1, _2), Router::Access::Open);
}

std::optional<SharePage::Shared> SharePage::find(const QString& slug)
{
    // Turned away before the lock is taken or the database asked.
    if (!isSlug(slug))
        return std::nullopt;
    // Held until the return, so nobody else who takes this lock can change or delete the item
    // between the two queries.
    const auto lock = m_services.database.lock();
    Statement share = m_services.database.prepare(
        QStringLiteral("SELECT workspace_id, kind, item_id FROM shares WHERE slug = ?"));
    share.bind(1, slug);
    if (!share.step())
        return std::nullopt;
    const QString workspace = share.text(0);
    const QString kind = share.text(1);
    const QString id = share.text(2);
    Statement item = m_services.database.prepare(
        QStringLiteral("SELECT data, files, r2_files, owner_id FROM items "
                       "WHERE workspace_id = ? AND kind = ? AND id = ? AND deleted = 0"));
    item.bind(1, workspace).bind(2, kind).bind(3, id);
    if (!item.step())
        return std::nullopt;
    const QJsonObject data = QJsonDocument::fromJson(item.text(0).toUtf8()).object();

    // From here on the item exists, so each early return below still yields a page with its name
    // and description, only without a file.
    Shared shared{kind, SharedText::of(data), std::nullopt, QString()};
    // SharedText::of() reads a transcript whatever the kind is, so other kinds have theirs removed
    // here.
    if (kind != QLatin1String("recording"))
        shared.text.transcript.clear();
    if (kind != QLatin1String("screenshot") && kind != QLatin1String("recording"))
        return shared;  // other kinds show their title until their pages come

    // A record without versions has its first: "file." and its own extension.
    const QString file = ItemVersions::currentOf(data, id).value(QLatin1String("file")).toString();
    // Both become parts of an object's path below, so a value that isn't one valid segment must
    // not get further.
    if (!ObjectStore::isValidSegment(file) || !ObjectStore::isValidSegment(id))
        return shared;
    // For recording "r1" of owner "o" in workspace "w", "file.mp4" is sought as
    // "w/recording/r1/file.mp4" in "media", or as "w/o/recording/r1/file.mp4" in "items"; a name
    // in both lists is sought in "media" alone. In neither list, it leaves the file empty.
    shared.fileName = file;
    // Large media went to the object store, everything else to the bucket, each under its own path.
    if (!item.isNull(2) && stringList(item.text(2)).contains(file))
        shared.file = m_services.objects.find(QStringLiteral("media"), QStringList{workspace, kind, id, file}.join(u'/'));
    else if (stringList(item.text(1)).contains(file))
        shared.file = m_services.objects.find(QStringLiteral("items"),
                                              QStringList{workspace, item.text(3), kind, id, file}.join(u'/'));
    return shared;
}

void SharePage::page(const httplib::Request& request, httplib::Response& response)
{
    const QString slug = http::fromStd(request.matches[1]);
    const std::optional<Shared> shared = find(slug);
    if (!shared) {
        replyNotFound(response);
        return;
    }
    // Escaped once here for the heading, the alt text and the page's title; the escaping covers
    // double quotes too, which the alt attribute needs.
    const QString name = shared->text.name.toHtmlEscaped();
    QString body = QStringLiteral("<h1>%1</h1>").arg(name);
    body += QStringLiteral("<p>%1</p>").arg(shared->text.description.value_or(QString()).toHtmlEscaped());
    if (shared->file) {
        // A path on the same host, as the page's policy lets it load pictures and media from
        // 'self' alone.
        const QString source = QStringLiteral("/s/%1/file").arg(http::percentEncode(slug));
        const QString type = servedType(shared->kind, shared->fileName);
        if (type.startsWith(QLatin1String("image/"))) {
            body += QStringLiteral("<img src=\"%1\" alt=\"%2\">").arg(source, name);
        } else if (shared->kind == QLatin1String("recording")) {
            // A media fragment starts the playback at that second.
            const std::optional<QString> start = startSecond(request);
            const QString element = type.startsWith(QLatin1String("audio/")) ? QStringLiteral("audio")
                                                                                : QStringLiteral("video");
            // With slug "abc" and "t=90" the source is "/s/abc/file#t=90". The browser keeps the
            // fragment to itself, so file() gets the same request whatever the start.
            body += QStringLiteral("<%1 controls preload=\"metadata\" src=\"%2%3\"></%1>")
                        .arg(element, source, start ? QStringLiteral("#t=") + *start : QString());
        }
    }
    if (!shared->text.transcript.isEmpty()) {
        body += QStringLiteral("<section class=\"transcript\"><h2>Transcript</h2><ol>");
        // The time needs no escaping, since transcriptTime() builds it from digits and colons; the
        // words come from the record and do.
        for (const SharedText::Line& line : shared->text.transcript)
            body += QStringLiteral("<li><time>%1</time><span>%2</span></li>").arg(line.time, line.text.toHtmlEscaped());
        body += QStringLiteral("</ol></section>");
    }
    replyPage(response, 200, html(name, body));
}

void SharePage::file(const httplib::Request& request, httplib::Response& response)
{
    // Looked up anew for each request, also for each byte range a player asks, so deleting the
    // item ends a playback's further loading.
    const std::optional<Shared> shared = find(http::fromStd(request.matches[1]));
    if (!shared || !shared->file) {
        replyNotFound(response);
        return;
    }
    const QString type = servedType(shared->kind, shared->fileName);
    response.set_header("X-Content-Type-Options", "nosniff");
    // Opened directly, the file is a document of this host; this policy lets it load and run
    // nothing.
    response.set_header("Content-Security-Policy", "default-src 'none'");
    // A type that servedType() doesn't know is saved by the browser rather than shown.
    if (type == QLatin1String("application/octet-stream"))
        response.set_header("Content-Disposition", "attachment");
    if (!m_services.objects.serve(request, response, *shared->file, type))
        replyNotFound(response);
}

}  // namespace corvane::localbackend
