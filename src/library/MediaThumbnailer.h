#pragma once

#include "foundation/RecordingLength.h"
#include "foundation/Result.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

// Makes thumbnails from media files and reads their length. Media files may come from outside (request links, pulled
// items), so images are decoded scaled under QImageReader's allocation limit, and movies are opened
// through the file protocol alone with a fixed list of containers. Blocking: call off the GUI thread.
class MediaThumbnailer {
public:
    MediaThumbnailer() = delete;

    // At most maxSide pixels on the longer side, aspect kept, never enlarged; nullopt when unreadable.
    [[nodiscard]] static std::optional<QImage> image(const QString& path, int maxSide);
    // The first frame at or after 0.5 s (else the last one), turned upright by the display matrix and
    // fitted within width × height.
    [[nodiscard]] static Result<QImage> movieFrame(const QString& path, int width, int height);
    // The length and whether an audio stream exists. The length is the container's when it states
    // one within maximumSeconds, else measured from the packets' timestamps (absent when there are
    // none); a file to be measured that goes beyond the limits, or states an absurd picture size, is
    // refused, so no length beyond maximumSeconds is ever given.
    struct Facts {
        std::optional<double> seconds;
        bool hasAudio = false;
    };
    struct LengthLimits {
        double maximumSeconds = longestRecordingSeconds;
        std::int64_t maximumPackets = 16'000'000;  // a day of 60 frames and 50 sound packets a second, and more
        unsigned maximumStreams = 16;
    };
    [[nodiscard]] static Result<Facts> facts(const QString& path, LengthLimits limits);
    [[nodiscard]] static Result<Facts> facts(const QString& path) { return facts(path, LengthLimits{}); }
    // JPEG bytes at the quality (0 to 100); empty when encoding fails.
    [[nodiscard]] static QByteArray jpeg(const QImage& image, int quality);
};

}  // namespace corvane
