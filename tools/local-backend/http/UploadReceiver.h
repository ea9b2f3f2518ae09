#pragma once

#include "storage/ObjectStore.h"

#include <httplib.h>

#include <QHash>

namespace corvane::localbackend {

// Streams a request body into an upload: the raw body, or from a multipart form the first file part
// (whatever its field name) together with the form's small text fields. The size limit holds for the
// raw body, and for a form for all of its parts together.
class UploadReceiver {
public:
    UploadReceiver(ObjectStore::Upload& upload, qint64 sizeLimit) : m_upload(upload), m_sizeLimit(sizeLimit) {}

    // TooSlow: the client kept the server waiting past the server's bound on a slow body
    // (ConnectionServer::bodyCameTooSlowly()).
    enum class Outcome { Done, TooLarge, TooManyParts, WriteFailed, NoFile, Broken, TooSlow };
    [[nodiscard]] Outcome receive(const httplib::Request& request, const httplib::ContentReader& reader);

    [[nodiscard]] const QHash<QString, QString>& fields() const { return m_fields; }
    [[nodiscard]] const QString& partContentType() const { return m_partContentType; }
    // The file part's "filename" as the client sent it: outside text, never a path of ours.
    [[nodiscard]] const QString& partFileName() const { return m_partFileName; }

private:
    bool accept(const char* data, size_t length);
    // Why a body ended before it was whole.
    static Outcome ended();

    ObjectStore::Upload& m_upload;
    qint64 m_sizeLimit;
    Outcome m_failure = Outcome::Done;
    QHash<QString, QString> m_fields;
    QString m_partContentType;
    QString m_partFileName;
};

}  // namespace corvane::localbackend
