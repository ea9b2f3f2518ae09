/*
 * Serves upload, download and removal of objects in a single bucket, on top of ObjectStore. Each
 * handler checks the bucket and the caller's token, then asks mayReach() whether the caller
 * belongs to the workspace that the name begins with, and only then touches the stored objects.
 * Refusals leave the handlers as thrown StorageError values. The database lock is held for single
 * lookups and removals, not while a body is received or sent, and upload() must not hold it when
 * it calls commit(), which takes it itself.
 */
#include "storage/StorageRoutes.h"

#include "Options.h"
#include "Services.h"
#include "data/Database.h"
#include "http/FileResponse.h"
#include "http/Router.h"
#include "http/UploadReceiver.h"
#include "rest/Workspaces.h"
#include "storage/StorageError.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace corvane::localbackend {

namespace {

const QString bucket = QStringLiteral("items");

// The bucket and object name of a request; refuses other buckets and names that could leave the root.
QString objectName(const httplib::Request& request)
{
    if (http::fromStd(request.matches[1]) != bucket)
        throw StorageError(404, QStringLiteral("Bucket not found"), QStringLiteral("NoSuchBucket"),
                           QStringLiteral("Bucket not found"));
    const QString name = http::fromStd(request.matches[2]);
    if (!ObjectStore::isValidName(name))
        throw StorageError::invalid(QStringLiteral("InvalidKey"), QStringLiteral("Invalid key: %1").arg(name.left(200)));
    return name;
}

StorageError tooLarge()
{
    return StorageError(413, QStringLiteral("Payload too large"), QStringLiteral("EntityTooLarge"),
                        QStringLiteral("The object exceeded the maximum allowed size"));
}

// A form gives a number of seconds, so "3600" becomes "max-age=3600"; without a form the header is
// taken as it stands. The form's fields are known only once the receiver has read the body.
QString cacheControlOf(const httplib::Request& request, const UploadReceiver& receiver)
{
    if (request.is_multipart_form_data()) {
        const QString seconds = receiver.fields().value(QStringLiteral("cacheControl")).trimmed();
        return seconds.isEmpty() ? QStringLiteral("no-cache") : QStringLiteral("max-age=") + seconds;
    }
    const QString header = http::header(request, "cache-control");
    return header.isEmpty() ? QStringLiteral("no-cache") : header;
}

// A form's "contentType" field goes before the type of its file part; an absent type becomes a
// plain byte stream, and the text is cut at 255 characters.
QString contentTypeOf(const httplib::Request& request, const UploadReceiver& receiver)
{
    QString type;
    if (request.is_multipart_form_data()) {
        type = receiver.fields().value(QStringLiteral("contentType"));
        if (type.isEmpty())
            type = receiver.partContentType();
    } else {
        type = http::header(request, "content-type");
    }
    return type.isEmpty() ? QStringLiteral("application/octet-stream") : type.left(255);
}

// A form sends JSON text, other requests send the JSON as base64 in a header. Text that does not
// parse to an object gives empty metadata, not a refusal.
QJsonObject userMetadataOf(const httplib::Request& request, const UploadReceiver& receiver)
{
    QByteArray json;
    if (request.is_multipart_form_data())
        json = receiver.fields().value(QStringLiteral("metadata")).toUtf8();
    else if (const QString header = http::header(request, "x-metadata"); !header.isEmpty())
        json = QByteArray::fromBase64(header.toLatin1());
    const QJsonDocument document = QJsonDocument::fromJson(json);
    return document.isObject() ? document.object() : QJsonObject{};
}

}  // namespace

void StorageRoutes::install(Router& router)
{
    using namespace std::placeholders;
    const auto uploader = std::bind(&StorageRoutes::upload, this, _1, _2, _3);
    const auto downloader = std::bind(&StorageRoutes::download, this, _1, _2);
    // "[\s\S]" rather than ".": a name with a line break must reach the name check and its error reply.
    router.get("/storage/v1/object/authenticated/([^/]+)/([\\s\\S]+)", downloader);
    // This pattern also fits the longer path with "authenticated" in it and would take that word
    // for the bucket, so the longer pattern is registered first.
    router.get("/storage/v1/object/([^/]+)/([\\s\\S]+)", downloader);
    router.post("/storage/v1/object/([^/]+)/([\\s\\S]+)", uploader);
    router.put("/storage/v1/object/([^/]+)/([\\s\\S]+)", uploader);
    router.remove("/storage/v1/object/([^/]+)", std::bind(&StorageRoutes::removeMany, this, _1, _2, _3));
}

Caller StorageRoutes::callerOf(const httplib::Request& request) const
{
    const Gateway::Bearer bearer = m_services.gateway.bearer(request);
    if (bearer.caller)
        return *bearer.caller;
    switch (bearer.problem) {
    case Gateway::TokenProblem::Expired:
        throw StorageError::accessDenied(QStringLiteral("\"exp\" claim timestamp check failed"));
    case Gateway::TokenProblem::BadSignature:
        throw StorageError::accessDenied(QStringLiteral("signature verification failed"));
    default:
        throw StorageError::accessDenied(QStringLiteral("jwt malformed"));
    }
}

// The workspace is the first segment of the name: "w1/docs/7/a.pdf" asks for membership in "w1".
// The lock is released on return, and callers take it again for their own lookup.
bool StorageRoutes::mayReach(const Caller& caller, const QString& name) const
{
    if (!caller.isUser())
        return false;
    const auto lock = m_services.database.lock();
    return Workspaces(m_services.database).isMember(caller.userId, name.section(u'/', 0, 0));
}

void StorageRoutes::upload(const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader)
{
    // Every refusal before the body is read leaves it unread, so the connection closes after the reply.
    http::closeAfterReply(response);
    const QString name = objectName(request);
    const Caller caller = callerOf(request);
    if (!mayReach(caller, name))
        throw StorageError::accessDenied(QStringLiteral("new row violates row-level security policy"));
    const qint64 limit = m_services.options.storageSizeLimit;
    // A form's length also counts its boundaries and other fields, so it cannot tell whether the
    // file is too large; there, and without a declared length, the limit given to the receiver
    // decides.
    if (request.has_header("Content-Length") && !request.is_multipart_form_data()
        && request.get_header_value<uint64_t>("Content-Length") > uint64_t(limit))
        throw tooLarge();
    // PUT replaces an existing object; POST does so only when x-upsert is exactly "true" and
    // otherwise ends in the 409 below, which commit() finds after the body was read.
    const bool overwrite = request.method == "PUT" || http::header(request, "x-upsert") == QLatin1String("true");

    const auto upload = m_services.objects.beginUpload();
    if (!upload)
        throw StorageError(500, QStringLiteral("Internal"), QStringLiteral("InternalError"),
                           QStringLiteral("Cannot store the object"));
    UploadReceiver receiver(*upload, limit);
    // The outcomes listed here other than Done throw while the reply is still set to close the
    // connection, as part of the body may be unread.
    switch (receiver.receive(request, reader)) {
    case UploadReceiver::Outcome::Done:
        break;
    case UploadReceiver::Outcome::TooLarge:
        throw tooLarge();
    case UploadReceiver::Outcome::TooManyParts:
        throw StorageError::invalid(QStringLiteral("InvalidRequest"), QStringLiteral("The form holds too many parts"));
    case UploadReceiver::Outcome::NoFile:
        throw StorageError::invalid(QStringLiteral("InvalidRequest"), QStringLiteral("The form holds no file"));
    case UploadReceiver::Outcome::WriteFailed:
        throw StorageError(500, QStringLiteral("Internal"), QStringLiteral("InternalError"),
                           QStringLiteral("Cannot store the object"));
    case UploadReceiver::Outcome::Broken:
        throw StorageError::invalid(QStringLiteral("InvalidRequest"), QStringLiteral("The request body ended early"));
    case UploadReceiver::Outcome::TooSlow:
        throw StorageError(408, QStringLiteral("408"), QStringLiteral("RequestTimeout"), http::bodyTooSlowText());
    }
    response.headers.erase("Connection");  // the whole body was read

    const QString contentType = contentTypeOf(request, receiver);
    const QString cacheControl = cacheControlOf(request, receiver);
    // Both values are stored and later sent by download() as response headers, where a line break
    // would end the header early, so they are refused before the commit.
    if (http::hasControlCharacter(contentType))
        throw StorageError::invalid(QStringLiteral("InvalidRequest"), QStringLiteral("Invalid Content-Type"));
    if (http::hasControlCharacter(cacheControl))
        throw StorageError::invalid(QStringLiteral("InvalidRequest"), QStringLiteral("Invalid Cache-Control"));
    const ObjectStore::Metadata metadata{caller.userId, contentType, cacheControl, userMetadataOf(request, receiver)};
    const auto committed = m_services.objects.commit(
        *upload, bucket, name, metadata, overwrite ? ObjectStore::Overwrite::Allowed : ObjectStore::Overwrite::Refused);
    // Tested first because the object is absent in this case too, and the check after it would
    // answer 500.
    if (committed.alreadyExists)
        throw StorageError(409, QStringLiteral("Duplicate"), QStringLiteral("KeyAlreadyExists"),
                           QStringLiteral("The resource already exists"));
    if (!committed.object)
        throw StorageError(500, QStringLiteral("Internal"), QStringLiteral("InternalError"),
                           QStringLiteral("Cannot store the object"));
    http::replyJson(response, 200,
                    QJsonObject{{QStringLiteral("Id"), committed.object->id}, {QStringLiteral("Key"), bucket + u'/' + name}});
}

void StorageRoutes::download(const httplib::Request& request, httplib::Response& response)
{
    const QString name = objectName(request);
    const Caller caller = callerOf(request);
    std::optional<StoredObject> object;
    // The lock covers only the lookup: find() gives a copy, and the body is sent without holding
    // up the database.
    if (mayReach(caller, name)) {
        const auto lock = m_services.database.lock();
        object = m_services.objects.find(bucket, name);
    }
    // An object in someone else's workspace is as absent as one that does not exist.
    if (!object)
        throw StorageError::notFound();

    response.set_header("ETag", object->etag.toStdString());
    response.set_header("Last-Modified", httpDate(object->updatedAt).toStdString());
    response.set_header("Cache-Control", object->cacheControl.toStdString());
    if (request.has_param("download")) {
        // The parameter's value is the file name to save under; when it is empty the last segment
        // serves, as "a.pdf" for "w1/docs/7/a.pdf".
        QString fileName = http::parameter(request, "download");
        if (fileName.isEmpty())
            fileName = name.section(u'/', -1);
        // A quote would end the quoted file name and a backslash would escape what follows.
        fileName.remove(u'"').remove(u'\\');
        response.set_header("Content-Disposition",
                            QStringLiteral("attachment; filename=\"%1\"").arg(fileName).toUtf8().toStdString());
    }
    if (http::header(request, "If-None-Match") == object->etag) {
        http::replyEmpty(response, 304);
        return;
    }
    // The object may have been removed or replaced since the lock was released; its file then
    // cannot be opened, and the reply is the usual 404.
    if (!m_services.objects.serve(request, response, *object, object->mimetype))
        throw StorageError::notFound();
}

void StorageRoutes::removeMany(const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader)
{
    if (http::fromStd(request.matches[1]) != bucket)
        throw StorageError(404, QStringLiteral("Bucket not found"), QStringLiteral("NoSuchBucket"),
                           QStringLiteral("Bucket not found"));
    const Caller caller = callerOf(request);
    // 1000 names of 1024 bytes make 1,024,000 bytes, so a full list written without escapes fits
    // in 1 MiB, with 24,576 bytes left for quotes and commas.
    const QByteArray body = http::readBody(request, response, reader, 1024 * 1024, [](http::BodyRefusal reason) {
        if (reason == http::BodyRefusal::Form)
            return StorageError(415, QStringLiteral("Unsupported Media Type"), QStringLiteral("InvalidRequest"),
                                QStringLiteral("Send the paths as JSON, not as a multipart form"));
        return tooLarge();
    });
    // Broken JSON, a missing "prefixes" and a value that is no array all end as an empty array and
    // get the refusal below.
    const QJsonArray prefixes = QJsonDocument::fromJson(body).object().value(QLatin1String("prefixes")).toArray();
    if (prefixes.isEmpty() || prefixes.size() > 1000)
        throw StorageError::invalid(QStringLiteral("InvalidRequest"),
                                    QStringLiteral("body/prefixes must hold from 1 to 1000 paths"));
    QJsonArray removed;
    for (const QJsonValue prefix : prefixes) {
        // An entry that is not a string becomes an empty name, which isValidName() refuses.
        const QString name = prefix.toString();
        // Paths that are malformed, absent or outside the caller's workspaces are simply not removed.
        if (!ObjectStore::isValidName(name) || !mayReach(caller, name))
            continue;
        // Taken anew for each path, after mayReach() released its own, so a long list lets other
        // requests in between. The object is read before its removal because the reply describes
        // it.
        const auto lock = m_services.database.lock();
        const auto object = m_services.objects.find(bucket, name);
        if (object && m_services.objects.remove(bucket, name))
            removed.append(fileObject(*object));
    }
    http::replyJson(response, 200, removed);
}

// The id doubles as the version because each commit() makes a new one, so it changes when an
// object is replaced. No access time is kept, so the time of the last update is given for it.
QJsonObject StorageRoutes::fileObject(const StoredObject& object) const
{
    const QString updated = formatTimestamp(object.updatedAt);
    return QJsonObject{
        {QStringLiteral("name"), object.name},
        {QStringLiteral("bucket_id"), bucket},
        {QStringLiteral("owner"), object.ownerId},
        {QStringLiteral("owner_id"), object.ownerId},
        {QStringLiteral("id"), object.id},
        {QStringLiteral("version"), object.id},
        {QStringLiteral("created_at"), formatTimestamp(object.createdAt)},
        {QStringLiteral("updated_at"), updated},
        {QStringLiteral("last_accessed_at"), updated},
        {QStringLiteral("metadata"),
         QJsonObject{{QStringLiteral("eTag"), object.etag},
                     {QStringLiteral("size"), object.size},
                     {QStringLiteral("mimetype"), object.mimetype},
                     {QStringLiteral("cacheControl"), object.cacheControl},
                     {QStringLiteral("lastModified"), httpDate(object.updatedAt)},
                     {QStringLiteral("contentLength"), object.size},
                     {QStringLiteral("httpStatusCode"), 200}}},
        {QStringLiteral("user_metadata"), object.userMetadata}};
}

}  // namespace corvane::localbackend
