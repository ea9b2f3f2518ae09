/*
 * Signing and checking both go through signature(), so a URL verifies only when the same key,
 * method, object key and expiry come back.
 */
#include "storage/UrlSigner.h"

#include "data/Crypto.h"
#include "http/HttpSupport.h"

#include <QStringList>

namespace corvane::localbackend {

QByteArray UrlSigner::signature(const QString& method, const QString& objectKey, qint64 expiresAt) const
{
    // Field order and newlines are part of the signed format; changing either invalidates URLs
    // already issued.
    const QByteArray message = method.toUtf8() + '\n' + objectKey.toUtf8() + '\n' + QByteArray::number(expiresAt);
    return crypto::base64UrlEncode(crypto::hmacSha256(m_key, message));
}

QString UrlSigner::sign(const QString& method, const QString& objectKey, qint64 expiresAt) const
{
    QStringList segments;
    // Encoding by segment keeps the slashes as separators. The signature covers the unencoded key,
    // so check() needs it decoded.
    for (const QString& segment : objectKey.split(u'/'))
        segments.append(http::percentEncode(segment));
    return QStringLiteral("%1%2%3?X-Expires=%4&X-Signature=%5")
        .arg(m_baseUrl, QLatin1String(pathPrefix), segments.join(u'/'))
        .arg(expiresAt)
        .arg(QString::fromLatin1(signature(method, objectKey, expiresAt)));
}

UrlSigner::Check UrlSigner::check(const QString& method, const QString& objectKey, const QString& expiresAt,
                                  const QString& signatureText, qint64 nowSeconds) const
{
    bool ok = false;
    const qint64 expiry = expiresAt.toLongLong(&ok);
    // Tested before expiry, so Expired is reported only for a correctly signed URL.
    if (!ok || !crypto::constantTimeEquals(signature(method, objectKey, expiry), signatureText.toLatin1()))
        return Check::BadSignature;
    // The expiry second itself is too late: 100 passes at 99, not at 100.
    if (expiry <= nowSeconds)
        return Check::Expired;
    return Check::Valid;
}

}  // namespace corvane::localbackend
