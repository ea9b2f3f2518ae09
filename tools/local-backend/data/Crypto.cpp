/*
 * Random values, digests, Base64url text and password hashing, as plain functions over QByteArray.
 * Tokens and UUIDs draw on the same random source. The one shared state is a process-wide
 * semaphore that each PasswordSlot tries to take from and gives back to. Hashing and checking take
 * no slot themselves, so the caller must hold one around them.
 */
#include "data/Crypto.h"

#include <sodium.h>

#include <QRegularExpression>

#include <semaphore>

namespace corvane::localbackend::crypto {

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return bytes;
}

QString randomToken(int byteCount)
{
    return QString::fromLatin1(base64UrlEncode(randomBytes(byteCount)));
}

QString newUuid()
{
    QByteArray bytes = randomBytes(16);
    // Byte 6 gets the version digit 4 in its high half (0xab becomes 0x4b), and byte 8 the variant
    // in its top two bits (0xff becomes 0xbf).
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    const QByteArray hex = bytes.toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-'
                               + hex.mid(20));
}

bool isUuid(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(text).hasMatch();
}

QByteArray sha256(const QByteArray& data)
{
    QByteArray digest(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()));
    return digest;
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& message)
{
    crypto_auth_hmacsha256_state state;
    // Takes a key of any length, where libsodium's one-shot call wants exactly 32 bytes.
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size()));
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.constData()),
                                  quint64(message.size()));
    QByteArray mac(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(mac.data()));
    return mac;
}

bool constantTimeEquals(const QByteArray& left, const QByteArray& right)
{
    if (left.size() != right.size())
        return false;
    return sodium_memcmp(left.constData(), right.constData(), size_t(left.size())) == 0;
}

QByteArray base64UrlEncode(const QByteArray& data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> base64UrlDecode(const QByteArray& text)
{
    // Without the abort flag Qt skips characters outside the alphabet, so different texts could
    // decode alike. Empty text is no error: it gives an empty array.
    auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

namespace {

std::counting_semaphore<PasswordSlot::count>& passwordSlots()
{
    static std::counting_semaphore<PasswordSlot::count> slots(PasswordSlot::count);
    return slots;
}

}  // namespace

PasswordSlot::PasswordSlot() : m_acquired(passwordSlots().try_acquire()) {}

PasswordSlot::~PasswordSlot()
{
    // Releasing a slot that was never taken would raise the count above four.
    if (m_acquired)
        passwordSlots().release();
}

// The salt is random and part of the result, so one password hashes differently each time: compare
// with verifyPassword, not by equality.
std::optional<QByteArray> hashPassword(const QByteArray& password)
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.constData(), quint64(password.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return std::nullopt;  // out of memory
    return QByteArray(out);
}

bool verifyPassword(const QByteArray& hash, const QByteArray& password)
{
    // libsodium's constant counts the closing zero byte, hence `>=`. An empty hash matches no
    // password.
    if (hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(hash.constData(), password.constData(), quint64(password.size())) == 0;
}

}  // namespace corvane::localbackend::crypto
