/*
 * Builds a multipart/form-data request body in memory, the text fields first and the file last,
 * all split by one boundary that the caller gets from newBoundary() and passes to build().
 */
#include "http/Multipart.h"

#include "data/Crypto.h"

namespace corvane::localbackend::multipart {

namespace {

// Field and file names come from a client: quotes and line breaks would break the part's header.
QByteArray quoted(const QString& text)
{
    QByteArray out = text.toUtf8();
    // A name a"b.txt goes out as a%22b.txt, so the quote cannot end the parameter early.
    out.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + out + '"';
}

}  // namespace

QByteArray newBoundary()
{
    return "local-backend-" + crypto::newUuid().toLatin1();
}

QByteArray build(const QList<QPair<QString, QByteArray>>& fields, const File& file, const QByteArray& boundary)
{
    QByteArray body;
    body.reserve(file.data.size() + 1024);
    for (const auto& [name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=" + quoted(name) + "\r\n\r\n" + value + "\r\n";
    // The type goes out unquoted, so one with a line break is replaced whole, as an empty one is.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=" + quoted(file.field) +
            "; filename=" + quoted(file.name) + "\r\nContent-Type: " +
            (file.type.isEmpty() || file.type.contains('\r') || file.type.contains('\n')
                 ? QByteArray("application/octet-stream")
                 : file.type) + "\r\n\r\n";
    body += file.data;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

}  // namespace corvane::localbackend::multipart
