#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace corvane {

// The random part of a share or request link: 16 bytes from the system's secure generator in URL-safe
// base64 without padding, 22 characters of [A-Za-z0-9_-].
class SyncSlug {
public:
    SyncSlug() = delete;

    static constexpr qsizetype byteCount = 16;
    static constexpr qsizetype length = 22;

    // Fills the buffer with secure random bytes; false when the source failed.
    using RandomSource = std::function<bool(QByteArray& bytes)>;

    // getrandom(2), refusing to return fewer bytes than asked.
    [[nodiscard]] static bool systemRandom(QByteArray& bytes);
    // A failing source gives an error rather than a guessable slug.
    [[nodiscard]] static Result<QString> make(const RandomSource& source = systemRandom);
    // Whether the text has a slug's form.
    [[nodiscard]] static bool isSlug(const QString& text);
};

}  // namespace corvane
