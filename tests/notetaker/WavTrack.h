#pragma once

// A note's track as the tests read it back: a 16 kHz mono 16-bit WAV file whose header gives the
// sizes the file has, its samples, and how loud it is where.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace corvane::test {

struct WavTrack {
    bool complete = false;  // 16 kHz mono 16-bit, with final RIFF and data sizes
    QByteArray samples;
    QString header;  // what the file says of itself, for a failure's message

    explicit WavTrack(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray data = file.readAll();
        if (data.size() < 44 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
            return;
        const auto u16 = [&](int at) { return quint16(quint8(data[at]) | quint8(data[at + 1]) << 8); };
        const auto u32 = [&](int at) { return quint32(u16(at) | quint32(u16(at + 2)) << 16); };
        complete = u16(20) == 1 && u16(22) == 1 && u32(24) == 16000 && u16(34) == 16 &&
                   u32(4) == quint32(data.size() - 8) && u32(40) == quint32(data.size() - 44);
        header = QStringLiteral("%1 bytes; header: riff %2, data %3, %4 Hz, %5 channel(s), %6 bits")
                     .arg(data.size()).arg(u32(4)).arg(u32(40)).arg(u32(24)).arg(u16(22)).arg(u16(34));
        samples = data.mid(44);
    }
    [[nodiscard]] double seconds() const { return double(samples.size()) / 32000; }
    [[nodiscard]] double rms(double from, double to) const
    {
        const auto* values = reinterpret_cast<const std::int16_t*>(samples.constData());
        const qsizetype first = std::max<qsizetype>(0, qsizetype(from * 16000));
        const qsizetype last = std::min<qsizetype>(samples.size() / 2, qsizetype(to * 16000));
        double sum = 0;
        for (qsizetype i = first; i < last; ++i)
            sum += double(values[i]) * values[i];
        return last > first ? std::sqrt(sum / double(last - first)) / 32768 : 0;
    }
    // Where sound first rises above a whisper, in seconds; none in silence.
    [[nodiscard]] std::optional<double> onset() const
    {
        for (double at = 0; at + 0.02 <= seconds(); at += 0.01) {
            if (rms(at, at + 0.02) > 0.01)
                return at;
        }
        return std::nullopt;
    }
};

}  // namespace corvane::test
