#include "share/RequestPage.h"

#include "Options.h"
#include "Services.h"
#include "data/Database.h"
#include "data/Statement.h"
#include "data/Timestamp.h"
#include "http/HttpSupport.h"
#include "http/Router.h"
#include "http/UploadReceiver.h"
#include "storage/ObjectStore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

namespace corvane::localbackend {

namespace {

bool isRequestSlug(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(text).hasMatch();
}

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
                          "</style></head><body><main>%2</main></body></html>\n")
        .arg(title, body);
}

void replyRequest(httplib::Response& response, int status, const QString& title, const QString& message)
{
    response.status = status;
    response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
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

std::optional<RequestPage::Sniffed> RequestPage::sniff(const QByteArray& head)
{
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return Sniffed{QStringLiteral("screenshot"), QStringLiteral("png")};
    if (head.startsWith("\xff\xd8\xff"))
        return Sniffed{QStringLiteral("screenshot"), QStringLiteral("jpg")};
    if (head.size() >= 12 && head.mid(4, 4) == "ftyp") {
        const QByteArray brand = head.mid(8, 4);
        if (brand == "qt  ")
            return Sniffed{QStringLiteral("recording"), QStringLiteral("mov")};
        if (brand == "M4A ")
            return Sniffed{QStringLiteral("recording"), QStringLiteral("m4a")};
        return Sniffed{QStringLiteral("recording"), QStringLiteral("mp4")};
    }
    if (head.startsWith("\x1a\x45\xdf\xa3"))
        return Sniffed{QStringLiteral("recording"), QStringLiteral("webm")};
    return std::nullopt;
}

void RequestPage::install(Router& router)
{
    using namespace std::placeholders;
    router.get("/r/([^/]+)", std::bind(&RequestPage::form, this, _1, _2), Router::Access::Open);
    router.post("/r/([^/]+)", std::bind(&RequestPage::send, this, _1, _2, _3), Router::Access::Open);
}

std::optional<RequestPage::Link> RequestPage::find(const QString& slug)
{
    if (!isRequestSlug(slug))
        return std::nullopt;
    const auto lock = m_services.database.lock();
    Statement request = m_services.database.prepare(
        QStringLiteral("SELECT r.workspace_id, r.active, r.kind, m.user_id FROM requests r "
                       "JOIN memberships m ON m.workspace_id = r.workspace_id AND m.role = 'owner' "
                       "WHERE r.slug = ?"));
    request.bind(1, slug);
    if (!request.step())
        return std::nullopt;
    Link link;
    link.workspace = request.text(0).toLower();
    link.active = request.integer(1) != 0;
    if (!request.isNull(2))
        link.kind = request.text(2);
    link.owner = request.text(3).toLower();
    return link;
}

void RequestPage::form(const httplib::Request& request, httplib::Response& response)
{
    const std::optional<Link> link = find(http::fromStd(request.matches[1]));
    if (!link) {
        replyRequest(response, 404, QStringLiteral("Not found"), QStringLiteral("This link doesn't lead to anything."));
        return;
    }
    if (!link->active) {
        replyRequest(response, 410, QStringLiteral("Link off"), QStringLiteral("This link no longer takes files."));
        return;
    }
    QString accept = QStringLiteral("image/png,image/jpeg,video/mp4,video/quicktime,video/webm,audio/mp4");
    if (link->kind == QLatin1String("screenshot"))
        accept = QStringLiteral("image/png,image/jpeg");
    else if (link->kind == QLatin1String("recording"))
        accept = QStringLiteral("video/mp4,video/quicktime,video/webm,audio/mp4");
    const QString body = QStringLiteral(
        "<h1>Send a screenshot or a recording</h1>"
        "<form method=\"post\" enctype=\"multipart/form-data\">"
        "<label>Your name<input type=\"text\" name=\"name\" maxlength=\"200\"></label>"
        "<label>File<input type=\"file\" name=\"file\" accept=\"%1\" required></label>"
        "<button type=\"submit\">Send</button></form>")
                             .arg(accept.toHtmlEscaped());
    response.status = 200;
    response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(requestHtml(QStringLiteral("Send a file"), body).toStdString(), "text/html; charset=utf-8");
}

void RequestPage::send(const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader)
{
    // A refusal before the body is read leaves it unread: the connection closes after the reply.
    http::closeAfterReply(response);
    const QString slug = http::fromStd(request.matches[1]);
    const std::optional<Link> link = find(slug);
    if (!link) {
        replyRequest(response, 404, QStringLiteral("Not found"), QStringLiteral("This link doesn't lead to anything."));
        return;
    }
    if (!link->active) {
        replyRequest(response, 410, QStringLiteral("Link off"), QStringLiteral("This link no longer takes files."));
        return;
    }
    const auto upload = m_services.objects.beginUpload();
    if (!upload) {
        replyRequest(response, 500, QStringLiteral("Not sent"), QStringLiteral("The file could not be stored."));
        return;
    }
    UploadReceiver receiver(*upload, m_services.options.objectSizeLimit);
    const UploadReceiver::Outcome outcome = receiver.receive(request, reader);
    if (outcome == UploadReceiver::Outcome::TooLarge) {
        replyRequest(response, 413, QStringLiteral("Too large"), QStringLiteral("The file is too large."));
        return;
    }
    if (outcome != UploadReceiver::Outcome::Done) {
        replyRequest(response, 400, QStringLiteral("Not sent"),
              outcome == UploadReceiver::Outcome::NoFile ? QStringLiteral("The form holds no file.")
                                                         : QStringLiteral("The form could not be read."));
        return;
    }
    response.headers.erase("Connection");  // the whole body was read

    const QString sender = receiver.fields().value(QStringLiteral("name")).trimmed();
    if (sender.size() > senderLimit || http::hasControlCharacter(sender)) {
        replyRequest(response, 400, QStringLiteral("Not sent"),
              QStringLiteral("The name must be at most 200 characters, without control characters."));
        return;
    }
    const std::optional<Sniffed> sniffed = sniff(upload->head());
    if (!sniffed) {
        replyRequest(response, 415, QStringLiteral("Not sent"),
              QStringLiteral("Only a picture (PNG, JPEG), a movie or a sound (MP4, MOV, M4A, WebM) can be sent."));
        return;
    }
    if (link->kind && (*link->kind == QLatin1String("screenshot") || *link->kind == QLatin1String("recording"))
        && *link->kind != sniffed->kind) {
        replyRequest(response, 422, QStringLiteral("Not sent"),
              *link->kind == QLatin1String("screenshot") ? QStringLiteral("This link asks for a screenshot.")
                                                         : QStringLiteral("This link asks for a recording."));
        return;
    }
    const bool screenshot = sniffed->kind == QLatin1String("screenshot");
    if (screenshot && upload->size() > m_services.options.storageSizeLimit) {
        replyRequest(response, 413, QStringLiteral("Too large"), QStringLiteral("Screenshots over 50 MB can't be sent."));
        return;
    }

    // The record as the owner's library writes it; every path part is made here.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString file = QStringLiteral("file.") + sniffed->extension;
    QJsonObject data{{QStringLiteral("id"), id},
                     {QStringLiteral("date"), wholeSecondsNow()},
                     {QStringLiteral("path"), file},
                     {QStringLiteral("request"), slug}};
    if (!sender.isEmpty())
        data.insert(QStringLiteral("sender"), sender);
    const QString store = screenshot ? QStringLiteral("items") : QStringLiteral("media");
    const QString name = screenshot ? QStringList{link->workspace, link->owner, sniffed->kind, id, file}.join(u'/')
                                    : QStringList{link->workspace, sniffed->kind, id, file}.join(u'/');
    const ObjectStore::Metadata metadata{link->owner, QString(), QString(), QJsonObject()};
    const auto committed = m_services.objects.commit(*upload, store, name, metadata, ObjectStore::Overwrite::Refused);
    if (!committed.object) {
        replyRequest(response, 500, QStringLiteral("Not sent"), QStringLiteral("The file could not be stored."));
        return;
    }
    bool inserted = false;
    {
        const auto lock = m_services.database.lock();
        Statement row = m_services.database.prepare(
            QStringLiteral("INSERT INTO items (workspace_id, kind, id, data, files, r2_files, deleted, owner_id, "
                           "synced_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)"));
        const QString files = QString::fromUtf8(QJsonDocument(QJsonArray{file}).toJson(QJsonDocument::Compact));
        row.bind(1, link->workspace).bind(2, sniffed->kind).bind(3, id);
        row.bind(4, QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)));
        row.bind(5, files);
        row.bind(6, screenshot ? SqlValue() : SqlValue(files));
        row.bind(7, link->owner).bind(8, qint64(m_services.commitClock.next()));
        try {
            row.run();
            inserted = true;
        } catch (const DatabaseError&) {
            m_services.objects.remove(store, name);
        }
    }
    if (!inserted) {
        replyRequest(response, 500, QStringLiteral("Not sent"), QStringLiteral("The file could not be stored."));
        return;
    }
    replyRequest(response, 201, QStringLiteral("Sent"), QStringLiteral("Thanks! Your file was sent."));
}

}  // namespace corvane::localbackend
