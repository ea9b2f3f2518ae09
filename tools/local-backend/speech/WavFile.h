#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvane::localbackend {

// The audio the recogniser takes: 16 kHz mono 16-bit little-endian samples, in or out of a WAV file.
namespace wav {

inline constexpr int sampleRate = 16000;

// The samples of a 16 kHz mono 16-bit PCM WAV file; nothing, with *error saying why, for anything else.
[[nodiscard]] std::optional<QByteArray> samples(const QByteArray& file, QString* error);
// The samples in a 44-byte header.
[[nodiscard]] QByteArray file(const QByteArray& samples);

}  // namespace wav
}  // namespace corvane::localbackend
