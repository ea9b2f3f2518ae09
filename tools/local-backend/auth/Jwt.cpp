/*
 * Signs claims into compact HS256 tokens and checks such tokens again with the same secret.
 * Verification runs from shape to algorithm to signature, and reads the claims only after the
 * signature has matched. Failures come back as a Problem value, not as an exception.
 */
#include "auth/Jwt.h"

#include "data/Crypto.h"

#include <QJsonDocument>

namespace corvane::localbackend {

QByteArray Jwt::sign(const QJsonObject& claims) const
{
    // The header is the same for every token, so it is encoded once and reused.
    static const QByteArray header = crypto::base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray input = header + '.' + crypto::base64UrlEncode(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return input + '.' + crypto::base64UrlEncode(crypto::hmacSha256(m_secret, input));
}

std::variant<QJsonObject, Jwt::Problem> Jwt::verify(const QByteArray& token, qint64 nowSeconds) const
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return Problem::Malformed;
    const auto header = crypto::base64UrlDecode(parts[0]);
    const auto payload = crypto::base64UrlDecode(parts[1]);
    const auto signature = crypto::base64UrlDecode(parts[2]);
    if (!header || !payload || !signature)
        return Problem::Malformed;
    const QJsonDocument headerJson = QJsonDocument::fromJson(*header);
    if (!headerJson.isObject() || headerJson.object().value(QLatin1String("alg")).toString() != QLatin1String("HS256"))
        return Problem::Malformed;
    // The HMAC covers the encoded parts exactly as received. Decoding and serialising them again
    // could change spacing or key order and break a valid signature.
    const QByteArray expected = crypto::hmacSha256(m_secret, parts[0] + '.' + parts[1]);
    if (!crypto::constantTimeEquals(expected, *signature))
        return Problem::BadSignature;
    const QJsonDocument claims = QJsonDocument::fromJson(*payload);
    if (!claims.isObject())
        return Problem::Malformed;
    const QJsonValue expiry = claims.object().value(QLatin1String("exp"));
    if (!expiry.isDouble())
        return Problem::Malformed;  // every token this server makes expires
    // The expiry second itself already counts as expired: with exp 1000, a token passes at 999 and
    // fails at 1000.
    if (qint64(expiry.toDouble()) <= nowSeconds)
        return Problem::Expired;
    return claims.object();
}

}  // namespace corvane::localbackend
