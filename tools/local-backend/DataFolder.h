#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvane::localbackend {

// The folder that holds everything of one backend: the database, the object files, the outbox of
// e-mails and the three secrets. The secrets are made on first start, each in its own file of mode 0600;
// a secret file that others may read is refused rather than used.
//
// Layout: backend.sqlite3 (and its WAL files), blobs/, outbox.jsonl, jwt-secret (the HS256 key: the bytes
// of its one line), url-signing-key, publishable-key.
class DataFolder {
public:
    [[nodiscard]] static std::optional<DataFolder> open(const QString& path, QString* error);

    [[nodiscard]] QString path() const { return m_path; }
    [[nodiscard]] QString databasePath() const;
    [[nodiscard]] QString blobFolder() const;
    [[nodiscard]] QString outboxPath() const;

    [[nodiscard]] const QByteArray& jwtSecret() const { return m_jwtSecret; }
    [[nodiscard]] const QByteArray& urlSigningKey() const { return m_urlSigningKey; }
    [[nodiscard]] const QString& publishableKey() const { return m_publishableKey; }

private:
    QString m_path;
    QByteArray m_jwtSecret;
    QByteArray m_urlSigningKey;
    QString m_publishableKey;
};

}  // namespace corvane::localbackend
