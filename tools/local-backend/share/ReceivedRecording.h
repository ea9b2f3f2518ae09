#pragma once

#include <QString>

#include <optional>

namespace corvane::localbackend {

class MediaPrograms;

// A recording sent through a request page, made what the owner's own recordings are before it is
// kept: a browser's recorder writes WebM without its length (players show no total, nothing can
// measure it), so WebM is rewritten as MP4, its streams copied where MP4 takes them and encoded to
// H.264 and AAC where it does not; and the length and sound of every recording are read for its
// record. The ffmpeg and ffprobe programs do the work, each told the container it reads, so a file
// is never taken for a playlist or anything else that reaches past itself.
//
// The sender is a stranger, so the work is bounded by what the file really holds: its length comes
// from its packets' timestamps, never from what its header claims; a picture larger than any browser
// records is refused before anything decodes it (the stream's size, and every frame's through the
// decoders' own pixel bound); each program runs under limits of memory and processor time scaled to
// the packets it has to handle (MediaPrograms).
class ReceivedRecording {
public:
    // What a browser records, with room for a 5K screen: at most this many pixels a picture and this
    // many on either side.
    static constexpr qint64 largestPicture = 4096 * 4096;
    static constexpr int longestSide = 8192;
    // Each program's address space: an encoder of the largest picture needs under half of it.
    static constexpr qint64 programMemory = qint64(1) << 30;

    struct Measured {
        std::optional<double> seconds;  // none when no sound or picture packet has a time
        bool hasAudio = false;
        qint64 videoPackets = 0;
        qint64 audioPackets = 0;
        int width = 0;  // of the first picture stream, as its header gives it
        int height = 0;

        [[nodiscard]] bool pictureTooLarge() const;
    };

    // The streams of the file at `path`, read as `extension` says it is; none when ffprobe cannot
    // read it or was stopped.
    [[nodiscard]] static std::optional<Measured> measure(MediaPrograms& programs, const QString& path,
                                                         const QString& extension);
    // Rewrites the WebM at `source`, measured as `measured`, as the MP4 `destination`: streams copied
    // when MP4 takes them, encoded otherwise. False, with no file left at `destination`, when neither
    // works within its limits.
    [[nodiscard]] static bool toMp4(MediaPrograms& programs, const QString& source, const Measured& measured,
                                    const QString& destination);
};

}  // namespace corvane::localbackend
