#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <variant>

namespace corvane::localbackend {

// HS256 tokens with the data folder's secret. Only HS256 is accepted when verifying: a token that names
// another algorithm (or "none") is malformed here, whatever its signature.
class Jwt {
public:
    enum class Problem { Malformed, BadSignature, Expired };

    explicit Jwt(QByteArray secret) : m_secret(std::move(secret)) {}

    [[nodiscard]] QByteArray sign(const QJsonObject& claims) const;
    [[nodiscard]] std::variant<QJsonObject, Problem> verify(const QByteArray& token, qint64 nowSeconds) const;

private:
    QByteArray m_secret;
};

}  // namespace corvane::localbackend
