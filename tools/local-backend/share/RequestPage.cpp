/*
 * Serves the public page behind a request link and takes in the file someone sends through it. A
 * GET looks the slug up and answers with a form; a POST asks the send bounds for a place, receives
 * the body into an upload, tells the kind of file from its first bytes and commits it under a name
 * made here. A screenshot then gets its row in "items" directly, while a recording goes to the
 * RecordingQueue, first through arrive() and then add(). The database lock is held for the link
 * lookups and for the step that writes the row, not while the body comes in, which is why a POST
 * looks the link up twice.
 */
#include "share/RequestPage.h"

#include "Options.h"
#include "Services.h"
#include "data/DataFolder.h"
#include "data/Database.h"
#include "data/Statement.h"
#include "data/Timestamp.h"
#include "http/HttpSupport.h"
#include "http/Router.h"
#include "http/UploadReceiver.h"
#include "share/RecordingQueue.h"
#include "storage/ObjectStore.h"

#include "foundation/ShownText.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

namespace corvane::localbackend {

namespace {

// An empty text or 65 letters don't match, and findLocked then answers none without asking the
// database.
bool isRequestSlug(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(text).hasMatch();
}

// What the page's own script needs and nothing more: itself, its posts, and previews of what was
// captured or picked (blob: URLs of this page).
constexpr const char* pagePolicy = "default-src 'none'; script-src 'self'; connect-src 'self'; img-src blob:; "
                                   "media-src blob:; style-src 'unsafe-inline'; form-action 'self'; "
                                   "base-uri 'none'; frame-ancestors 'none'";
// Used both for the route in install() and for the script tag in requestHtml. The policy above
// allows scripts from the page's own origin and no inline ones, so the script has to be served as
// a resource of its own.
constexpr const char* scriptPath = "/request-page.js";

// Both arguments go in as HTML, so the caller escapes whatever is plain text in them. The three
// values are filled in by a single arg() call: a "%2" inside a title is not taken for a
// placeholder, and the style's own percent signs stay as they are because no digit follows them.
QString requestHtml(const QString& title, const QString& body)
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<title>%1</title><style>"
                          "body{margin:0;padding:40px 24px;background:#1e1e20;color:#f5f5f7;"
                          "font-family:Inter,system-ui,sans-serif}"
                          "main{max-width:560px;margin:0 auto}h1{font-size:24px;font-weight:600;margin:0 0 8px}"
                          "p{color:#d1d1d6;overflow-wrap:anywhere;margin:0 0 24px}"
                          "label{display:block;margin:0 0 16px}input{display:block;margin-top:6px}"
                          "[hidden]{display:none!important}"
                          "input[type=text]{font:inherit;padding:8px 10px;border-radius:8px;border:1px solid #48484a;"
                          "background:#2c2c2e;color:#f5f5f7;width:100%;max-width:320px;box-sizing:border-box}"
                          ".ways{display:flex;flex-wrap:wrap;gap:8px;margin:0 0 16px}"
                          "button{font:inherit;padding:8px 14px;border-radius:8px;border:1px solid #48484a;"
                          "background:#2c2c2e;color:#f5f5f7;cursor:pointer}button:disabled{opacity:.5}"
                          "button.main{background:#0a84ff;border-color:#0a84ff}"
                          "#preview img,#preview video{display:block;max-width:100%;border-radius:12px;margin:0 0 8px}"
                          "progress{display:block;width:100%;margin:0 0 12px}#status.failed{color:#ff6961}"
                          "@media (prefers-color-scheme:light){body{background:#f5f5f7;color:#1d1d1f}"
                          "p{color:#3a3a3c}button,input[type=text]{background:#fff;border-color:#c7c7cc;color:#1d1d1f}"
                          "button.main{background:#0a84ff;border-color:#0a84ff;color:#fff}#status.failed{color:#c4281c}}"
                          "</style></head><body><main>%2</main>"
                          "<script src=\"%3\" defer></script></body></html>\n")
        .arg(title, body, QLatin1String(scriptPath));
}

bool wantsJson(const httplib::Request& request)
{
    return http::fromStd(request.get_header_value("Accept")).contains(QLatin1String("application/json"));
}

// Takes title and message as plain text: they go unescaped into the JSON, where QJsonDocument does
// the quoting, and are escaped here for the HTML. Callers must not escape them beforehand, or the
// reader sees the entities.
void replyRequest(const httplib::Request& request, httplib::Response& response, int status, const QString& title,
                  const QString& message)
{
    response.status = status;
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    if (wantsJson(request)) {
        // The page's script shows the message itself.
        const QJsonObject reply{{QStringLiteral("title"), title}, {QStringLiteral("message"), message}};
        response.set_content(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString(), "application/json");
        return;
    }
    // Only the HTML answer gets the policy, as the JSON one has returned by now.
    response.set_header("Content-Security-Policy", pagePolicy);
    const QString body =
        QStringLiteral("<h1>%1</h1><p>%2</p>").arg(title.toHtmlEscaped(), message.toHtmlEscaped());
    response.set_content(requestHtml(title.toHtmlEscaped(), body).toStdString(), "text/html; charset=utf-8");
}

QString wholeSecondsNow()
{
    QDateTime now = QDateTime::currentDateTimeUtc();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return now.toString(Qt::ISODate);  // "yyyy-MM-ddTHH:mm:ssZ"
}

}  // namespace

// Makes the item's path from the name the browser gave. Say ShownText::line leaves
// "C:\clips\.my:clip.final.webm" as it is and the content showed MP4: the last component is
// ".my:clip.final.webm", the colon becomes a dash, the text from the last dot on goes, then the
// leading dot, and the result is "my-clip.final.mp4". A name without a slash is taken whole, since
// lastIndexOf gives -1 and the cut starts at 0.
QString RequestPage::storedName(const QString& sent, const Sniffed& sniffed)
{
    // Only the last component of whatever the sender's browser called it, and as a name only: the
    // extension is the one its content showed.
    QString clean = ShownText::line(QStringView(sent).mid(qMax(sent.lastIndexOf(u'/'), sent.lastIndexOf(u'\\')) + 1));
    clean.replace(u':', u'-');
    if (const qsizetype dot = clean.lastIndexOf(u'.'); dot >= 0)
        clean.truncate(dot);
    clean = clean.trimmed();
    while (clean.startsWith(u'.'))
        clean.remove(0, 1);
    // Taking the dots away can uncover a space, as in ". clip".
    clean = clean.trimmed();
    // At most 120 characters and 200 bytes, so that the name stays one plain segment anywhere it goes.
    while (clean.size() > 120 || clean.toUtf8().size() > 200)
        clean.chop(clean.at(clean.size() - 1).isLowSurrogate() && clean.size() > 1 ? 2 : 1);
    // The cut above may have ended just after a space. It counts UTF-8 bytes too: 100 characters
    // of three bytes each are cut to 66, which is 198 bytes. A surrogate pair is taken off as a
    // whole, so no half character is left at the end.
    clean = clean.trimmed();
    // Tested after the last removal, so that the name never consists of the extension alone.
    if (clean.isEmpty())
        clean = sniffed.kind == QLatin1String("screenshot") ? QStringLiteral("Screenshot") : QStringLiteral("Recording");
    return clean + u'.' + sniffed.extension;
}

// Decides by the content's first bytes; neither the file's name nor a content type the sender
// declared plays a part. The answer gives both the kind, which picks the way the file is stored,
// and the extension it is kept under. None means the file is refused.
std::optional<RequestPage::Sniffed> RequestPage::sniff(const QByteArray& head)
{
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return Sniffed{QStringLiteral("screenshot"), QStringLiteral("png")};
    if (head.startsWith("\xff\xd8\xff"))
        return Sniffed{QStringLiteral("screenshot"), QStringLiteral("jpg")};
    // An ISO media file has the size of its first box in bytes 0 to 3, "ftyp" in bytes 4 to 7 and
    // its major brand in bytes 8 to 11, hence the 12 bytes needed. The size is not looked at.
    if (head.size() >= 12 && head.mid(4, 4) == "ftyp") {
        const QByteArray brand = head.mid(8, 4);
        if (brand == "qt  ")
            return Sniffed{QStringLiteral("recording"), QStringLiteral("mov")};
        // Sound alone counts as a recording too, so it takes the queue's way and passes a link
        // that asks for recordings.
        if (brand == "M4A ")
            return Sniffed{QStringLiteral("recording"), QStringLiteral("m4a")};
        // Whatever other brand is there, "isom" for one, is kept as mp4.
        return Sniffed{QStringLiteral("recording"), QStringLiteral("mp4")};
    }
    if (head.startsWith("\x1a\x45\xdf\xa3"))
        return Sniffed{QStringLiteral("recording"), QStringLiteral("webm")};
    return std::nullopt;
}

// The routes need no sign-in: the slug in the address, which the handlers read as matches[1], is
// what leads to a workspace. The POST handler also takes the content reader, so it can refuse a
// request before reading its body. The handlers are bound to this object, which therefore has to
// outlive the router's use of them.
void RequestPage::install(Router& router)
{
    using namespace std::placeholders;
    router.get("/r/([^/]+)", std::bind(&RequestPage::form, this, _1, _2), Router::Access::Open);
    router.post("/r/([^/]+)", std::bind(&RequestPage::send, this, _1, _2, _3), Router::Access::Open);
    router.get(scriptPath, std::bind(&RequestPage::script, this, _1, _2), Router::Access::Open);
}

// The bounds get their counts of waiting recordings from the queue at the time they ask, through
// this function. An empty link asks for everything the sender has waiting, an empty sender for
// everything waiting on the link, and both together for that sender's on that link. The link is
// the slug and the sender the remote address, the same two values send() hands to add(); the
// counts would not match if one of them changed.
RequestPage::RequestPage(Services& services)
    : m_services(services), m_bounds([&services](const QString& link, const QString& sender) {
          if (link.isEmpty())
              return services.recordings.waitingFrom(sender);
          return sender.isEmpty() ? services.recordings.waitingOf(link) : services.recordings.waitingOf(link, sender);
      })
{
}

// For callers that don't hold the database lock. It is held for this lookup alone, so the link may
// change as soon as the result is back.
std::optional<RequestPage::Link> RequestPage::find(const QString& slug)
{
    const auto lock = m_services.database.lock();
    return findLocked(slug);
}

// The caller holds the database lock. None stands for a malformed slug, an unknown one, and a
// workspace without an owner, because the join then yields no row. A link that is switched off is
// still returned, with active false, so that callers can answer 410 instead of 404.
std::optional<RequestPage::Link> RequestPage::findLocked(const QString& slug)
{
    if (!isRequestSlug(slug))
        return std::nullopt;
    Statement request = m_services.database.prepare(
        QStringLiteral("SELECT r.workspace_id, r.active, r.kind, m.user_id FROM requests r "
                       "JOIN memberships m ON m.workspace_id = r.workspace_id AND m.role = 'owner' "
                       "WHERE r.slug = ?"));
    request.bind(1, slug);
    if (!request.step())
        return std::nullopt;
    // The ids are lower-cased here, and send() builds the item and the object's name from them, so
    // both use the same spelling.
    Link link;
    link.workspace = request.text(0).toLower();
    link.active = request.integer(1) != 0;
    // A null kind leaves link.kind without a value, and the link then takes screenshots and
    // recordings alike.
    if (!request.isNull(2))
        link.kind = request.text(2);
    link.owner = request.text(3).toLower();
    return link;
}

// The script is read from the program's resources on the first request and kept for the ones after
// it; a static local is initialised once even when several requests arrive together.
void RequestPage::script(const httplib::Request&, httplib::Response& response)
{
    static const QByteArray source = [] {
        QFile file(QStringLiteral(":/share/request-page.js"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // With no-cache a browser may keep the script but has to ask again before using it, so a page
    // doesn't run with an outdated one.
    response.status = 200;
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Cache-Control", "no-cache");
    response.set_content(source.toStdString(), "text/javascript; charset=utf-8");
}

// Answers 404 and 410 in the same cases as send(), so someone opening a dead link learns it before
// picking a file.
void RequestPage::form(const httplib::Request& request, httplib::Response& response)
{
    const std::optional<Link> link = find(http::fromStd(request.matches[1]));
    if (!link) {
        replyRequest(request, response, 404, QStringLiteral("Not found"), QStringLiteral("This link doesn't lead to anything."));
        return;
    }
    if (!link->active) {
        replyRequest(request, response, 410, QStringLiteral("Link off"), QStringLiteral("This link no longer takes files."));
        return;
    }
    // These types mirror what sniff() recognises. The accept list only guides the browser's file
    // picker; what is taken is decided in send(). A new type needs a change in both places.
    QString accept = QStringLiteral("image/png,image/jpeg,video/mp4,video/quicktime,video/webm,audio/mp4");
    QString kind;
    QString heading = QStringLiteral("Send a screenshot or a recording");
    // A kind other than these two leaves the general form, with an empty data-kind, and send()
    // puts no limit on such a link either.
    if (link->kind == QLatin1String("screenshot")) {
        accept = QStringLiteral("image/png,image/jpeg");
        kind = QStringLiteral("screenshot");
        heading = QStringLiteral("Send a screenshot");
    } else if (link->kind == QLatin1String("recording")) {
        accept = QStringLiteral("video/mp4,video/quicktime,video/webm,audio/mp4");
        kind = QStringLiteral("recording");
        heading = QStringLiteral("Send a recording");
    }
    // Without the script the form still sends a file the person has; with it, the capture buttons show.
    const QString body = QStringLiteral(
        "<h1>%1</h1>"
        "<p>Take a screenshot or record your screen here, or pick a file. You see it before it is sent.</p>"
        "<form id=\"request\" method=\"post\" enctype=\"multipart/form-data\" data-kind=\"%2\">"
        "<label>Your name<input type=\"text\" id=\"sender\" name=\"name\" maxlength=\"200\"></label>"
        "<div class=\"ways\">"
        "<button type=\"button\" id=\"shot\" hidden>Take a screenshot</button>"
        "<button type=\"button\" id=\"record\" hidden>Record your screen</button>"
        "<button type=\"button\" id=\"stop\" class=\"main\" hidden>Stop recording</button>"
        "</div>"
        "<label>Or pick a file<input type=\"file\" id=\"file\" name=\"file\" accept=\"%3\" required></label>"
        "<div id=\"preview\" hidden></div>"
        "<progress id=\"progress\" max=\"1\" value=\"0\" hidden></progress>"
        "<div class=\"ways\"><button type=\"submit\" id=\"send\" class=\"main\">Send</button>"
        "<button type=\"button\" id=\"discard\" hidden>Discard</button></div>"
        "<p id=\"status\" role=\"status\" aria-live=\"polite\"></p></form>")
                             .arg(heading.toHtmlEscaped(), kind, accept.toHtmlEscaped());
    response.status = 200;
    response.set_header("Content-Security-Policy", pagePolicy);
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_content(requestHtml(heading.toHtmlEscaped(), body).toStdString(), "text/html; charset=utf-8");
}

// Goes from the cheap checks to the costly ones: link and bounds before the body is read, name and
// content after it, and the commit last. Until the commit there is no stored object to take back;
// after it, a failure has to remove the object by name.
void RequestPage::send(const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader)
{
    // A refusal before the body is read leaves it unread: the connection closes after the reply.
    http::closeAfterReply(response);
    const QString slug = http::fromStd(request.matches[1]);
    const std::optional<Link> link = find(slug);
    if (!link) {
        replyRequest(request, response, 404, QStringLiteral("Not found"), QStringLiteral("This link doesn't lead to anything."));
        return;
    }
    if (!link->active) {
        replyRequest(request, response, 410, QStringLiteral("Link off"), QStringLiteral("This link no longer takes files."));
        return;
    }
    const QString address = http::fromStd(request.remote_addr);
    SendBounds::Refusal refusal;
    // The place stays with this function until it returns. Only the successful end calls kept() on
    // it; every refusal in between lets it go without that call.
    std::optional<SendBounds::Place> place = m_bounds.admit(slug, address, &refusal);
    if (!place) {
        // The header and the message give the same number of seconds, one for programs and one for
        // the reader.
        response.set_header("Retry-After", std::to_string(refusal.retryAfter));
        replyRequest(request, response, 429, QStringLiteral("Not sent yet"),
                     (refusal.sendersOwn ? QStringLiteral("You sent many files just now. Please send yours again in %1 "
                                                          "seconds; everything sent before is kept.")
                                         : QStringLiteral("Many files came through this link just now. Please send "
                                                          "yours again in %1 seconds; everything sent before is kept."))
                         .arg(refusal.retryAfter));
        return;
    }
    const auto upload = m_services.objects.beginUpload();
    if (!upload) {
        replyRequest(request, response, 500, QStringLiteral("Not sent"), QStringLiteral("The file could not be stored."));
        return;
    }
    // The receiver writes the file into the upload and keeps the form's other fields and the
    // file's name aside, which are read further down once the outcome is Done.
    UploadReceiver receiver(*upload, m_services.options.objectSizeLimit);
    const UploadReceiver::Outcome outcome = receiver.receive(request, reader);
    if (outcome == UploadReceiver::Outcome::TooLarge) {
        replyRequest(request, response, 413, QStringLiteral("Too large"), QStringLiteral("The file is too large."));
        return;
    }
    if (outcome == UploadReceiver::Outcome::TooSlow) {
        replyRequest(request, response, 408, QStringLiteral("Not sent"),
                     http::bodyTooSlowText() + QStringLiteral(" Nothing was kept; please try again."));
        return;
    }
    if (outcome == UploadReceiver::Outcome::WriteFailed) {
        // The server's own fault (a full disk): the sender did nothing wrong and may try again.
        replyRequest(request, response, 507, QStringLiteral("Not sent"),
                     QStringLiteral("The server has no room to keep your file just now. Nothing was kept; "
                                    "please try again later."));
        return;
    }
    // What is left here is a form without a file or one that could not be read, both the request's
    // own fault and so a 400.
    if (outcome != UploadReceiver::Outcome::Done) {
        replyRequest(request, response, 400, QStringLiteral("Not sent"),
              outcome == UploadReceiver::Outcome::NoFile ? QStringLiteral("The form holds no file.")
                                                         : QStringLiteral("The form could not be read."));
        return;
    }
    // Taking the header out again lets the connection serve further requests. It must stay below
    // the outcome checks: the replies above can leave part of the body unread, and those bytes
    // would be taken for the next request.
    response.headers.erase("Connection");  // the whole body was read

    const QString sentName = receiver.fields().value(QStringLiteral("name")).trimmed();
    // The length is that of the trimmed name in UTF-16 units, so a character outside the basic
    // plane counts twice.
    if (sentName.size() > senderLimit || http::hasControlCharacter(sentName)) {
        replyRequest(request, response, 400, QStringLiteral("Not sent"),
              QStringLiteral("The name must be at most 200 characters, without control characters."));
        return;
    }
    // Kept as the owner's pages show it: a mark that reorders or hides the rest of the name never reaches them.
    const QString sender = ShownText::line(sentName).trimmed();
    // Uses the start of the file as it was received, which is why this check cannot come before
    // the body.
    const std::optional<Sniffed> sniffed = sniff(upload->head());
    if (!sniffed) {
        replyRequest(request, response, 415, QStringLiteral("Not sent"),
              QStringLiteral("Only a picture (PNG, JPEG), a movie or a sound (MP4, MOV, M4A, WebM) can be sent."));
        return;
    }
    if (link->kind && (*link->kind == QLatin1String("screenshot") || *link->kind == QLatin1String("recording"))
        && *link->kind != sniffed->kind) {
        replyRequest(request, response, 422, QStringLiteral("Not sent"),
              *link->kind == QLatin1String("screenshot") ? QStringLiteral("This link asks for a screenshot.")
                                                         : QStringLiteral("This link asks for a recording."));
        return;
    }
    const bool screenshot = sniffed->kind == QLatin1String("screenshot");
    // While it was received, either kind was held to objectSizeLimit. A screenshot must also fit
    // storageSizeLimit, and one of exactly that size passes.
    if (screenshot && upload->size() > m_services.options.storageSizeLimit) {
        replyRequest(request, response, 413, QStringLiteral("Too large"), QStringLiteral("Screenshots over 50 MB can't be sent."));
        return;
    }

    // The record as the owner's library writes it; every path part is made here.
    ReceivedItem item;
    // Workspace and owner come from the first lookup. The second one, under the lock, compares the
    // workspace again before the item is written.
    item.workspace = link->workspace;
    item.owner = link->owner;
    item.kind = sniffed->kind;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    item.file = QStringLiteral("file.") + sniffed->extension;
    item.mediaStore = !screenshot;
    // The record's name is its path's: the name the sender's file had, made safe.
    item.data = QJsonObject{{QStringLiteral("id"), item.id},
                            {QStringLiteral("date"), wholeSecondsNow()},
                            {QStringLiteral("path"), storedName(receiver.partFileName(), *sniffed)},
                            {QStringLiteral("request"), slug}};
    // An empty name leaves the key out rather than storing an empty text.
    if (!sender.isEmpty())
        item.data.insert(QStringLiteral("sender"), sender);
    // A recording is stored in the queue's store first, then becomes its item as sent with what is left
    // to do for it (RecordingQueue::arrive); the sender is answered once the item is there.
    const QString store = screenshot ? QStringLiteral("items") : RecordingQueue::store;
    // A screenshot's object is named by its full path,
    // "<workspace>/<owner>/screenshot/<id>/file.png" for a PNG. A recording's is named by the bare
    // id, because arrive() and add() find it by that.
    const QString name = screenshot ? QStringList{item.workspace, item.owner, item.kind, item.id, item.file}.join(u'/')
                                    : item.id;
    // A recording's metadata carries the item itself, from which arrive() makes the row; a
    // screenshot needs none, as its row is written from the item below.
    const ObjectStore::Metadata metadata{
        item.owner, QString(), QString(),
        screenshot ? QJsonObject() : RecordingQueue::describe(item, slug, sniffed->extension)};
    // The object is stored before the row that names it, so a row never points to a file that is
    // yet to come. Refused keeps an object that already has this name from being replaced.
    const auto committed = m_services.objects.commit(*upload, store, name, metadata, ObjectStore::Overwrite::Refused);
    if (!committed.object) {
        replyRequest(request, response, 500, QStringLiteral("Not sent"), QStringLiteral("The file could not be stored."));
        return;
    }
    // Starts as Failed, so a DatabaseError needs only the clean-up in its handler to end in the
    // right reply.
    enum class Landing { Stored, LinkGone, Failed };
    Landing landing = Landing::Failed;
    {
        // The braces end the lock before a reply is made or the queue is told. The lookup inside
        // is findLocked because the lock is already held.
        const auto lock = m_services.database.lock();
        // The body took its time: the link may have been switched off or deleted meanwhile. Looked at again
        // under the lock the row is written with, so nothing lands for a link that is gone.
        if (const std::optional<Link> now = findLocked(slug);
            !now || !now->active || now->workspace != link->workspace) {
            // The workspace is compared as well because a slug may by now belong to another one,
            // while the item was built for the first. The object was committed already and no row
            // names it, so it goes.
            m_services.objects.remove(store, name);
            landing = Landing::LinkGone;
        } else {
            try {
                if (screenshot)
                    insertReceivedItem(m_services.database, m_services.commitClock, item);
                else
                    m_services.recordings.arrive(item.id);
                landing = Landing::Stored;
            } catch (const DatabaseError&) {
                // An arrive() that throws leaves the upload where it was, so the object is still
                // there under this name, for a recording as for a screenshot.
                m_services.objects.remove(store, name);
            }
        }
    }
    if (landing == Landing::LinkGone) {
        replyRequest(request, response, 410, QStringLiteral("Link off"),
                     QStringLiteral("This link stopped taking files while yours was being sent. Nothing was kept."));
        return;
    }
    if (landing == Landing::Failed) {
        replyRequest(request, response, 500, QStringLiteral("Not sent"), QStringLiteral("The file could not be stored."));
        return;
    }
    // Comes after the landing, so the workers hear of a recording only once its item is there. The
    // size tells the queue whether it suits the quick lane; the slug and the address are what it
    // is counted under when the bounds ask how much is waiting.
    if (!screenshot)
        m_services.recordings.add(item.id, committed.object->size, slug, address);
    // Reached only when the item is stored, so a send that was refused or failed is not marked as
    // kept.
    place->kept();
    replyRequest(request, response, 201, QStringLiteral("Sent"), QStringLiteral("Thanks! Your file was sent."));
}

}  // namespace corvane::localbackend
