#pragma once

#include <QString>

namespace corvane::pkce {

// A fresh code verifier: 64 characters of [A-Za-z0-9-_] from the system's secure generator.
[[nodiscard]] QString newVerifier();
// base64url(SHA-256(verifier)) without padding, sent with the method "s256".
[[nodiscard]] QString challenge(const QString& verifier);

}  // namespace corvane::pkce
