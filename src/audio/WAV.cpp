#include "audio/WAV.h"

#include <QtEndian>

#include <cstdint>

namespace corvane {
namespace {

void put32(QByteArray& out, std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void put16(QByteArray& out, std::uint16_t value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

}  // namespace

QByteArray WAV::data(const QByteArray& samples)
{
    // The header's sizes are 32-bit; a clip past that limit (over 37 hours) is described as the limit.
    const auto size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(samples.size()), 0xFFFFFFFFull - 36));
    QByteArray out;
    out.reserve(headerSize + samples.size());
    out += "RIFF";
    put32(out, size + 36);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);      // integer PCM
    put16(out, 1);      // channels
    put32(out, 16000);  // sample rate
    put32(out, 32000);  // byte rate
    put16(out, 2);      // block align
    put16(out, 16);     // bits per sample
    out += "data";
    put32(out, size);
    out += samples;
    return out;
}

}  // namespace corvane
