#pragma once

#include <QJsonObject>
#include <QString>

#include <mutex>

namespace corvane::localbackend {

// E-mails are not sent: each is appended to a file as one JSON object per line, so tests and a local
// user can open the links. The file is private (0600): its links sign people in.
//
// Line: {"at": time, "to": address, "type": "signup"|"recovery"|"email_change", "link": the e-mailed
// verify URL, "redirect": where that link leads, with its "code" (PKCE flows only)}.
class Outbox {
public:
    explicit Outbox(QString path) : m_path(std::move(path)) {}

    // False when the file could not be written.
    bool append(const QJsonObject& email);

private:
    QString m_path;
    std::mutex m_mutex;
};

}  // namespace corvane::localbackend
