#pragma once

#include <QByteArray>
#include <QString>

namespace corvane::localbackend {

// Short-lived URLs of the object-store endpoint. The signature (HMAC-SHA256 with the data folder's
// URL-signing key) covers the method, the object key and the expiry, so a download URL cannot upload
// and no URL outlives its time.
class UrlSigner {
public:
    UrlSigner(QByteArray key, QString baseUrl) : m_key(std::move(key)), m_baseUrl(std::move(baseUrl)) {}

    [[nodiscard]] QString sign(const QString& method, const QString& objectKey, qint64 expiresAt) const;

    enum class Check { Valid, Expired, BadSignature };
    [[nodiscard]] Check check(const QString& method, const QString& objectKey, const QString& expiresAt,
                              const QString& signature, qint64 nowSeconds) const;

    static constexpr const char* pathPrefix = "/object-store/";

private:
    [[nodiscard]] QByteArray signature(const QString& method, const QString& objectKey, qint64 expiresAt) const;

    QByteArray m_key;
    QString m_baseUrl;
};

}  // namespace corvane::localbackend
