#pragma once

#include <QByteArray>

namespace corvane {

// Raw 16 kHz mono 16-bit samples in a 44-byte WAV header: the stored clips and every batch upload.
// Readers of stored clips skip the first 44 bytes to get the samples back.
class WAV {
public:
    WAV() = delete;
    static constexpr int headerSize = 44;
    [[nodiscard]] static QByteArray data(const QByteArray& samples);
};

}  // namespace corvane
