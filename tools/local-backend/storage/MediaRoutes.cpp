/*
 * Hands out signed URLs for a user's media objects, deletes such objects, and serves the uploads
 * and downloads that arrive on those URLs. A signed-in caller first posts a kind, an id and a file
 * name and gets a URL for one method and one key; the transfer is then a separate request, checked
 * by the same signer before the object store is touched. Deletion has no second step and happens
 * within the call. Errors of the call are function errors, while the object routes answer in XML.
 */
#include "storage/MediaRoutes.h"

#include "Options.h"
#include "Services.h"
#include "data/DataFolder.h"
#include "data/Database.h"
#include "data/Timestamp.h"
#include "functions/FunctionCaller.h"
#include "functions/FunctionError.h"
#include "http/FileResponse.h"
#include "http/Router.h"
#include "http/UploadReceiver.h"
#include "rest/Workspaces.h"
#include "storage/ObjectStore.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace corvane::localbackend {

namespace {

const QString mediaStore = QStringLiteral("media");
constexpr qint64 urlLifetimeSeconds = 3600;
// The accepted kind becomes the second segment of the object key, so renaming an entry would leave
// the objects stored under the old name out of reach.
const QStringList kinds{QStringLiteral("dictation"), QStringLiteral("idea"),     QStringLiteral("task"),
                        QStringLiteral("note"),      QStringLiteral("screenshot"), QStringLiteral("recording"),
                        QStringLiteral("dictionary")};

// The object store answers like an S3-compatible store: an XML error document.
class ObjectStoreError : public HttpError {
public:
    ObjectStoreError(int status, QString code, QString message)
        : m_status(status), m_code(std::move(code)), m_message(std::move(message))
    {
    }

    void render(const httplib::Request&, httplib::Response& response) const override
    {
        response.status = m_status;
        response.set_content(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%1</Code>"
                                            "<Message>%2</Message></Error>")
                                 .arg(m_code, m_message)
                                 .toStdString(),
                             "application/xml");
    }

private:
    int m_status;
    QString m_code;
    QString m_message;
};

// Shared by the check of the declared length and the count of the bytes received, so both refusals
// look the same to the client.
ObjectStoreError objectTooLarge()
{
    return ObjectStoreError(413, QStringLiteral("EntityTooLarge"),
                            QStringLiteral("Your proposed upload exceeds the maximum allowed size"));
}

FunctionError invalidRequest(const QString& message)
{
    return FunctionError::withMessage(400, QStringLiteral("invalid_request"), message);
}

// A missing or non-string field reads as an empty string and goes through the same name check. The
// result is joined into a key with slashes, hence the check on a single segment.
QString segmentField(const QJsonObject& body, const char* key)
{
    const QString value = body.value(QLatin1String(key)).toString();
    if (!ObjectStore::isValidSegment(value))
        throw invalidRequest(QStringLiteral("\"%1\" must be a plain name").arg(QLatin1String(key)));
    return value;
}

}  // namespace

MediaRoutes::MediaRoutes(Services& services)
    : m_services(services), m_signer(services.folder.urlSigningKey(), services.baseUrl)
{
}

void MediaRoutes::install(Router& router)
{
    using namespace std::placeholders;
    router.post("/functions/v1/media/([a-z]+)", std::bind(&MediaRoutes::call, this, _1, _2, _3));
    // The signature in the URL is the only credential; these carry no API key or bearer.
    // Any character may reach the pattern (a control character is refused by the name check, not the router).
    const std::string objectPattern = std::string(UrlSigner::pathPrefix) + "([\\s\\S]+)";
    router.put(objectPattern, std::bind(&MediaRoutes::putObject, this, _1, _2, _3), Router::Access::Open);
    router.get(objectPattern, std::bind(&MediaRoutes::getObject, this, _1, _2), Router::Access::Open);
}

void MediaRoutes::call(const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader)
{
    // The caller is established before the body is read.
    const Caller caller = requireFunctionUser(m_services.gateway, request);
    const QString operation = http::fromStd(request.matches[1]);
    // The route pattern lets any lowercase word through, so unknown operations are turned away
    // here.
    if (operation != QLatin1String("get") && operation != QLatin1String("put") && operation != QLatin1String("delete"))
        throw FunctionError::withMessage(404, QStringLiteral("not_found"), QStringLiteral("No such media operation"));
    const QByteArray bytes = http::readBody(request, response, reader, 256 * 1024, [](http::BodyRefusal reason) {
        if (reason == http::BodyRefusal::Form)
            return FunctionError::unsupportedForm();
        return invalidRequest(QStringLiteral("The body is too large"));
    });
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // Text that does not parse yields a null document, so this refuses broken JSON as well as a
    // top-level array.
    if (!document.isObject())
        throw invalidRequest(QStringLiteral("The body must be a JSON object"));
    const QJsonObject body = document.object();
    const QString kind = body.value(QLatin1String("kind")).toString();
    if (!kinds.contains(kind))
        throw invalidRequest(QStringLiteral("Unknown kind"));
    const QString id = segmentField(body, "id");

    // The lock is held for the lookup alone; the delete branch below takes it again for its own
    // work.
    std::optional<QString> workspace;
    {
        const auto lock = m_services.database.lock();
        workspace = Workspaces(m_services.database).personal(caller.userId);
    }
    if (!workspace)
        throw FunctionError::withMessage(403, QStringLiteral("no_workspace"), QStringLiteral("The user has no workspace"));
    // The workspace comes from the caller's identity and not from the body, so a request can name
    // objects in the caller's own workspace only. Workspace w1, kind note and id n7 give
    // w1/note/n7, to which the file name is added.
    const QString folder = QStringList{*workspace, kind, id}.join(u'/');

    if (operation == QLatin1String("delete")) {
        const QJsonValue files = body.value(QLatin1String("files"));
        if (!files.isArray() || files.toArray().size() > 1000)
            throw invalidRequest(QStringLiteral("\"files\" must be an array of names"));
        QJsonArray deleted;
        const auto lock = m_services.database.lock();
        for (const QJsonValue file : files.toArray()) {
            const QString name = file.toString();
            // An entry that is not a valid name, or whose removal reports false, is left out of
            // the answer without failing the request. The client learns what went by comparing the
            // returned list with the one it sent.
            if (ObjectStore::isValidSegment(name) && m_services.objects.remove(mediaStore, folder + u'/' + name))
                deleted.append(name);
        }
        http::replyJson(response, 200, QJsonObject{{QStringLiteral("deleted"), deleted}});
        return;
    }
    const QString file = segmentField(body, "file");
    const QString method = operation == QLatin1String("put") ? QStringLiteral("PUT") : QStringLiteral("GET");
    // The method is signed with the key, so a URL issued for reading is not accepted for writing.
    // The expiry is an absolute time in seconds: signed at 1000000, it is 1003600. Whether the
    // object exists is not looked up here; a read of a missing one gets its 404 from getObject.
    const QString url = m_signer.sign(method, folder + u'/' + file, nowSeconds() + urlLifetimeSeconds);
    http::replyJson(response, 200, QJsonObject{{QStringLiteral("url"), url}});
}

// Returns the object key once the name and the signature have both passed, and throws otherwise.
// Both object routes call it before any store access, each passing the method it serves.
QString MediaRoutes::signedKey(const httplib::Request& request, const QString& method) const
{
    const QString key = http::fromStd(request.matches[1]);
    if (!ObjectStore::isValidName(key))
        throw ObjectStoreError(400, QStringLiteral("InvalidArgument"), QStringLiteral("Invalid object key"));
    switch (m_signer.check(method, key, http::parameter(request, "X-Expires"), http::parameter(request, "X-Signature"),
                           nowSeconds())) {
    case UrlSigner::Check::Valid:
        return key;
    case UrlSigner::Check::Expired:
        throw ObjectStoreError(403, QStringLiteral("AccessDenied"), QStringLiteral("Request has expired"));
    // Leaves the switch for the throw below it, which also keeps the function from running off its
    // end.
    case UrlSigner::Check::BadSignature:
        break;
    }
    throw ObjectStoreError(403, QStringLiteral("SignatureDoesNotMatch"),
                           QStringLiteral("The request signature we calculated does not match the signature you provided."));
}

void MediaRoutes::putObject(const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader)
{
    http::closeAfterReply(response);  // until the body has been read
    const QString key = signedKey(request, QStringLiteral("PUT"));
    // The type is stored with the object and handed to the store again when the object is served,
    // so control characters are refused before anything is kept.
    if (http::hasControlCharacter(http::header(request, "Content-Type")))
        throw ObjectStoreError(400, QStringLiteral("InvalidArgument"), QStringLiteral("Invalid Content-Type"));
    const qint64 limit = m_services.options.objectSizeLimit;
    // Refuses an oversized upload before reading it; a body of exactly the limit passes. Without
    // the header the value is 0, so a body of undeclared length gets through here and is held to
    // the limit by the receiver.
    if (request.get_header_value<uint64_t>("Content-Length") > uint64_t(limit))
        throw objectTooLarge();
    const auto upload = m_services.objects.beginUpload();
    if (!upload)
        throw ObjectStoreError(500, QStringLiteral("InternalError"), QStringLiteral("Cannot store the object"));
    if (request.is_multipart_form_data())
        throw ObjectStoreError(400, QStringLiteral("InvalidRequest"), QStringLiteral("Send the object as the raw body"));
    UploadReceiver receiver(*upload, limit);
    const UploadReceiver::Outcome outcome = receiver.receive(request, reader);
    if (outcome == UploadReceiver::Outcome::TooLarge)
        throw objectTooLarge();
    if (outcome == UploadReceiver::Outcome::TooSlow)
        throw ObjectStoreError(408, QStringLiteral("RequestTimeout"), http::bodyTooSlowText());
    if (outcome != UploadReceiver::Outcome::Done)
        throw ObjectStoreError(400, QStringLiteral("IncompleteBody"), QStringLiteral("The body could not be stored"));
    // The whole body has been consumed by now, so the connection can carry another request. The
    // refusals above leave before this line and keep the header.
    response.headers.erase("Connection");
    QString type = http::header(request, "Content-Type");
    if (type.isEmpty())
        type = QStringLiteral("application/octet-stream");
    // The key is given to the store only here, after a complete body. Overwriting is allowed, so a
    // second upload to the same URL before it expires replaces the object.
    const auto committed = m_services.objects.commit(*upload, mediaStore, key,
                                                     ObjectStore::Metadata{QString(), type.left(255), QString(), {}},
                                                     ObjectStore::Overwrite::Allowed);
    if (!committed.object)
        throw ObjectStoreError(500, QStringLiteral("InternalError"), QStringLiteral("Cannot store the object"));
    response.set_header("ETag", committed.object->etag.toStdString());
    http::replyEmpty(response, 200);
}

void MediaRoutes::getObject(const httplib::Request& request, httplib::Response& response)
{
    const QString key = signedKey(request, QStringLiteral("GET"));
    std::optional<StoredObject> object;
    {
        // The lock ends with this block, before the content is served.
        const auto lock = m_services.database.lock();
        object = m_services.objects.find(mediaStore, key);
    }
    // A record whose content cannot be served gets the same answer as a key with no record.
    if (!object || !m_services.objects.serve(request, response, *object, object->mimetype))
        throw ObjectStoreError(404, QStringLiteral("NoSuchKey"), QStringLiteral("The specified key does not exist."));
    response.set_header("ETag", object->etag.toStdString());
    response.set_header("Last-Modified", httpDate(object->updatedAt).toStdString());
}

}  // namespace corvane::localbackend
