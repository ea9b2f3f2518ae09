#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Thin wrappers over libsodium for the few primitives the server needs. sodium_init() must have run.
namespace corvane::localbackend::crypto {

[[nodiscard]] QByteArray randomBytes(int count);
// URL-safe Base64 without padding of `byteCount` random bytes.
[[nodiscard]] QString randomToken(int byteCount);
// A random version-4 UUID in lower case, the form the service writes.
[[nodiscard]] QString newUuid();
[[nodiscard]] bool isUuid(const QString& text);

[[nodiscard]] QByteArray sha256(const QByteArray& data);
[[nodiscard]] QByteArray hmacSha256(const QByteArray& key, const QByteArray& message);
[[nodiscard]] bool constantTimeEquals(const QByteArray& left, const QByteArray& right);

[[nodiscard]] QByteArray base64UrlEncode(const QByteArray& data);
[[nodiscard]] std::optional<QByteArray> base64UrlDecode(const QByteArray& text);

// One of the few password hashes or checks that may run at once: each takes 64 MB of memory, so a burst
// of sign-ins must not run them all together. Not acquired when every slot is busy.
class PasswordSlot {
public:
    PasswordSlot();
    ~PasswordSlot();
    PasswordSlot(const PasswordSlot&) = delete;
    PasswordSlot& operator=(const PasswordSlot&) = delete;

    static constexpr int count = 4;
    [[nodiscard]] bool acquired() const { return m_acquired; }

private:
    bool m_acquired;
};

// argon2id in libsodium's self-describing string form.
[[nodiscard]] std::optional<QByteArray> hashPassword(const QByteArray& password);
[[nodiscard]] bool verifyPassword(const QByteArray& hash, const QByteArray& password);

}  // namespace corvane::localbackend::crypto
