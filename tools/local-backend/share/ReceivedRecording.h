#pragma once

#include "share/MediaPrograms.h"

#include <QString>

#include <optional>

namespace corvane::localbackend {

// A recording sent through a request page, made what the owner's own recordings are before it is
// kept: a browser's recorder writes WebM without its length (players show no total, nothing can
// measure it), so WebM is rewritten as MP4, its streams copied where MP4 takes them and encoded to
// H.264 and AAC where it does not; and the length and sound of every recording are read for its
// record. The ffmpeg and ffprobe programs do the work, each told the container it reads, so a file
// is never taken for a playlist or anything else that reaches past itself.
//
// The sender is a stranger, so the work is bounded by what the file really holds: its length comes
// from its packets' timestamps, never from what its header claims, and one beyond the longest
// recording is no length; a picture larger than any browser records is refused before anything
// decodes it (the stream's size, and every frame's through the decoders' own pixel bound); each
// program runs under limits of memory and of processor time scaled to the bytes it reads
// (MediaPrograms), never to what the file says of itself: a frame of a still 4096x4096 picture is a
// few hundred bytes and a tenth of a second of encoding.
class ReceivedRecording {
public:
    // What a browser records, with room for a 5K screen: at most this many pixels a picture and this
    // many on either side.
    static constexpr qint64 largestPicture = 4096 * 4096;
    static constexpr int longestSide = 8192;
    // Each program's address space: an encoder of the largest picture needs under half of it.
    static constexpr qint64 programMemory = qint64(1) << 30;

    // A rewrite may take this much processor time, and this much more for every MiB sent. A browser's
    // recorder writes 2.5 Mbit/s or so, which takes 1.6 to 2.1 s a MiB to encode at 720p to 1440p: five
    // times that. A recording that costs more (a still screen of many pixels, recorded for long) is
    // kept as it was sent.
    static constexpr double rewriteBaseSeconds = 20;
    static constexpr double rewriteSecondsPerMebibyte = 10;

    struct Measured {
        std::optional<double> seconds;  // none when no sound or picture packet has a time
        bool tooLong = false;  // its packets span more than longestRecordingSeconds: it has no length
        bool hasAudio = false;
        int width = 0;  // of the first picture stream, as its header gives it
        int height = 0;

        [[nodiscard]] bool pictureTooLarge() const;
    };

    // The streams of the file at `path` (a path of the file system), read as `extension` says it is;
    // none when ffprobe cannot read it or was stopped. ffprobe gets processor time by the file's size.
    [[nodiscard]] static std::optional<Measured> measure(MediaPrograms& programs, const QString& path,
                                                         const QString& extension);
    enum class Rewrite {
        Made,
        Refused,  // for the file's own reason: its claims, its content, or the limits it ran out of
        NoRoom,   // a write failed for want of room on the disk: not the file's fault
        Stopped,  // the programs were halted
    };
    // Rewrites the WebM at `source`, measured as `measured`, as the MP4 `destination`: streams copied
    // when MP4 takes them, encoded otherwise, within rewriteLimits(). Unless Made, no file is left at
    // `destination`; a length beyond the longest recording is Refused. On NoRoom, `mp4Bytes` (when
    // given) is what the whole MP4 would take as the part written before the disk was full tells, by
    // the share of the recording's length it had reached; -1 when that is not known.
    [[nodiscard]] static Rewrite toMp4(MediaPrograms& programs, const QString& source, const Measured& measured,
                                       const QString& destination, qint64* mp4Bytes = nullptr);
    // What each program of a rewrite of `bytes` sent may use.
    [[nodiscard]] static MediaPrograms::Limits rewriteLimits(qint64 bytes);
};

}  // namespace corvane::localbackend
