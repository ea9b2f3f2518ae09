#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QString>

namespace corvane {

// Reads the audio of a media file: every audio stream decoded, resampled to 16 kHz mono and mixed
// into one stream of 16-bit little-endian samples. Media files come from outside, so the reader
// bounds what it accepts and reports a damaged or unreadable file as an error; it never follows a
// file to other files or the network. Blocking: call it off the GUI thread.
class MediaAudioReader {
public:
    struct Limits {
        double maximumSeconds = 6 * 3600.0;  // 691 MB of 16-bit output, held in memory
        int maximumAudioStreams = 16;
    };

    static constexpr int sampleRate = 16000;

    MediaAudioReader() = delete;

    // Empty bytes when the file has no audio stream: that is no error.
    [[nodiscard]] static Result<QByteArray> read(const QString& path, Limits limits);
    [[nodiscard]] static Result<QByteArray> read(const QString& path) { return read(path, Limits{}); }
};

}  // namespace corvane
