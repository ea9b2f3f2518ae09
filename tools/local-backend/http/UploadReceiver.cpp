/*
 * Passes a request body block by block to the upload, so the file is not gathered in memory here,
 * and sorts out why a transfer stopped. receive() gives the library callbacks that return false to
 * stop reading; before that they put the reason in m_failure, which is looked at before the
 * reader's own result. Nothing resets m_failure or the fields, so one object serves one receive().
 */
#include "http/UploadReceiver.h"

#include "http/Connections.h"
#include "http/HttpSupport.h"

namespace corvane::localbackend {

namespace {

constexpr qsizetype fieldLimit = 64 * 1024;
// A form holds the file and a few small fields.
constexpr int partLimit = 32;
// What part heads and boundaries may add to a form beyond the bytes of its parts.
constexpr qint64 framingAllowance = 1024 * 1024;

}  // namespace

UploadReceiver::Outcome UploadReceiver::ended()
{
    return ConnectionServer::bodyCameTooSlowly() ? Outcome::TooSlow : Outcome::Broken;
}

bool UploadReceiver::accept(const char* data, size_t length)
{
    // Checked before the write, so a block that would pass the limit is refused whole: with a
    // limit of 10 and size() at 8, a block of 3 is not written.
    if (m_upload.size() + qint64(length) > m_sizeLimit) {
        m_failure = Outcome::TooLarge;
        return false;
    }
    if (!m_upload.write(data, length)) {
        m_failure = Outcome::WriteFailed;
        return false;
    }
    return true;
}

UploadReceiver::Outcome UploadReceiver::receive(const httplib::Request& request, const httplib::ContentReader& reader)
{
    if (!request.is_multipart_form_data()) {
        const bool complete = reader([this](const char* data, size_t length) { return accept(data, length); });
        // A callback that stops the reader makes it return false too; without this check an
        // oversized upload would be reported as cut off.
        if (m_failure != Outcome::Done)
            return m_failure;
        return complete ? Outcome::Done : ended();
    }

    enum class Part { None, File, Field, Ignored };
    int parts = 0;
    qint64 partBytes = 0;
    // Every part and every byte of the form counts, not only the file's.
    const auto overLimit = [&] {
        // partBytes misses part heads and boundaries, so the bytes read from the connection are
        // bounded as well, with 1 MiB to spare.
        if (partBytes > m_sizeLimit || qint64(ConnectionServer::bodyBytesRead()) > m_sizeLimit + framingAllowance) {
            m_failure = Outcome::TooLarge;
            return true;
        }
        return false;
    };
    Part part = Part::None;
    QString fieldName;
    QByteArray fieldValue;
    bool sawFile = false;
    const auto endField = [&] {
        if (part == Part::Field)
            m_fields.insert(fieldName, QString::fromUtf8(fieldValue));
    };
    const bool complete = reader(
        [&](const httplib::MultipartFormData& header) {
            // The reader does not announce the end of a part, so the next head closes the previous
            // field. A repeated name keeps its last value.
            endField();
            if (++parts > partLimit) {
                m_failure = Outcome::TooManyParts;
                return false;
            }
            if (overLimit())
                return false;
            // A part named "meta" with a content type but no filename counts as a file too.
            const bool isFile = !header.filename.empty() || !header.content_type.empty() || header.name.empty();
            if (isFile && !sawFile) {
                sawFile = true;
                part = Part::File;
                m_partContentType = http::fromStd(header.content_type);
                m_partFileName = http::fromStd(header.filename);
            } else if (!isFile) {
                part = Part::Field;
                fieldName = http::fromStd(header.name);
                fieldValue.clear();
            } else {
                part = Part::Ignored;
            }
            return true;
        },
        [&](const char* data, size_t length) {
            partBytes += qint64(length);
            if (overLimit())
                return false;
            switch (part) {
            case Part::File:
                return accept(data, length);
            case Part::Field:
                if (fieldValue.size() + qsizetype(length) > fieldLimit) {
                    m_failure = Outcome::Broken;
                    return false;
                }
                fieldValue.append(data, qsizetype(length));
                return true;
            case Part::None:
            case Part::Ignored:
                return true;
            }
            return true;
        });
    // No head follows the last part, so its field is stored here.
    endField();
    if (m_failure != Outcome::Done)
        return m_failure;
    if (!complete)
        return ended();
    return sawFile ? Outcome::Done : Outcome::NoFile;
}

}  // namespace corvane::localbackend
