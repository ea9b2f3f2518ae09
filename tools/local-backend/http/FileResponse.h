#pragma once

#include <httplib.h>

#include <QByteArray>
#include <QString>

namespace corvane::localbackend {

// Answers with the bytes of a file, read in small pieces as the socket takes them. cpp-httplib applies
// a "Range" request to the provider (206 and Content-Range); a range wholly past the end answers 416;
// several ranges get the whole file (200).
// False when the file cannot be opened.
[[nodiscard]] bool streamFile(const httplib::Request& request, httplib::Response& response, const QString& path,
                              qint64 size, const QString& contentType);

// The same for bytes at hand (a small object kept in its row).
void streamBytes(const httplib::Request& request, httplib::Response& response, const QByteArray& bytes,
                 const QString& contentType);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") of a time in microseconds.
[[nodiscard]] QString httpDate(qint64 micros);

}  // namespace corvane::localbackend
