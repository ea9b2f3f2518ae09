/*
 * Makes the PKCE pair: a random verifier to keep, and the hashed challenge derived from it.
 */
#include "backend/client/Pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>

namespace corvane::pkce {

QString newVerifier()
{
    // 12 words of 32 bits are 48 bytes, a multiple of 3, so base64 gives exactly 64 characters.
    std::array<quint32, 12> words{};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString challenge(const QString& verifier)
{
    // The hash covers the verifier's characters, not the 48 bytes behind them.
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace corvane::pkce
