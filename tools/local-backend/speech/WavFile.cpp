/*
 * Turns a WAV file into bare samples, and bare samples back into a WAV file. Reading walks the
 * chunks in order and returns at the first data chunk, provided an accepted format chunk came
 * before it; writing puts a fixed header in front of the samples. Both work on whole byte arrays
 * and keep nothing between calls.
 */
#include "speech/WavFile.h"

#include <QtEndian>

namespace corvane::localbackend::wav {

namespace {

// Little-endian fields; callers check that the bytes are there.
quint32 u32(const QByteArray& data, qsizetype at)
{
    quint32 value = 0;
    // Goes from the highest byte down to the lowest; the quint8 cast keeps a byte of 0x80 or more
    // from sign-extending. The bytes 80 3E 00 00 give 0x3E80, which is 16000.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(data.at(at + i));
    return value;
}

quint16 u16(const QByteArray& data, qsizetype at)
{
    return quint16(quint8(data.at(at)) | (quint8(data.at(at + 1)) << 8));
}

void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void put16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

}  // namespace

std::optional<QByteArray> samples(const QByteArray& file, QString* error)
{
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE") {
        *error = QStringLiteral("the file is not a WAV file");
        return std::nullopt;
    }
    bool formatSeen = false;
    qsizetype at = 12;
    while (at + 8 <= file.size()) {
        const QByteArray id = file.mid(at, 4);
        const qsizetype size = qsizetype(u32(file, at + 4));
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            // A longer chunk is accepted, as nothing past its first 16 bytes is read; the step to
            // the next chunk still uses the declared size.
            if (size < 16 || body + 16 > file.size()) {
                *error = QStringLiteral("the WAV format chunk is cut short");
                return std::nullopt;
            }
            const quint16 encoding = u16(file, body);
            const quint16 channels = u16(file, body + 2);
            const quint32 rate = u32(file, body + 4);
            const quint16 bits = u16(file, body + 14);
            if (encoding != 1 || channels != 1 || rate != quint32(sampleRate) || bits != 16) {
                *error = QStringLiteral("the WAV file must hold 16 kHz mono 16-bit PCM (it has format %1, %2 channels, "
                                        "%3 Hz, %4 bits)")
                             .arg(encoding)
                             .arg(channels)
                             .arg(rate)
                             .arg(bits);
                return std::nullopt;
            }
            formatSeen = true;
        } else if (id == "data") {
            if (!formatSeen) {
                *error = QStringLiteral("the WAV file has no format chunk before its data");
                return std::nullopt;
            }
            // A writer that streamed the file may leave the size unset or too large: take what is there.
            QByteArray pcm = file.mid(body, std::min(size, file.size() - body));
            // A sample is two bytes, so 5 bytes of data leave 4.
            if (pcm.size() % 2)
                pcm.chop(1);
            return pcm;
        }
        // With body at 20 and size 5 the next header is read at 26. A chunk of size 0 still moves
        // on by its 8-byte header, so the walk ends.
        at = body + size + (size % 2);  // chunks are padded to an even length
    }
    *error = QStringLiteral("the WAV file has no data chunk");
    return std::nullopt;
}

QByteArray file(const QByteArray& samples)
{
    QByteArray out;
    out.reserve(44 + samples.size());
    out.append("RIFF");
    // Counts what follows this field: 36 more header bytes and the samples, so 32000 bytes of
    // samples give 32036 in a file of 32044.
    put32(out, quint32(samples.size() + 36));
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, sampleRate);
    put32(out, sampleRate * 2);
    put16(out, 2);
    put16(out, 16);
    out.append("data");
    put32(out, quint32(samples.size()));
    out.append(samples);
    return out;
}

}  // namespace corvane::localbackend::wav
