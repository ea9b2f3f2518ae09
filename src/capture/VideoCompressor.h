#pragma once

#include "capture/MediaToolkit.h"
#include "foundation/Result.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>

namespace corvane {

// Re-encodes a movie into a smaller H.264 MPEG-4 file when that is worth it, and otherwise copies it
// or leaves it alone. The new file is written as a hidden ".<UUID>.mp4" beside the destination and
// replaces it only once complete; any failure deletes that file and leaves source and destination as
// they were. The encoder's rate is held to the target every second (a VBV ceiling), and a result that
// is not smaller than a source of the same type is dropped for the source. Audio tracks are passed
// through untouched; the video's display matrix is kept.
class VideoCompressor {
public:
    VideoCompressor() = delete;

    // Runs on a worker thread; source and destination may be the same file. gate: tests fail writes.
    [[nodiscard]] static QCoro::Task<Result<Done>> compress(QString source, QString destination,
                                                            media::OutputFile::WriteGate gate = {});
    // The same work on the calling thread.
    [[nodiscard]] static Result<Done> compressNow(const QString& source, const QString& destination,
                                                  const media::OutputFile::WriteGate& gate = {});

    // w × h × 2 bits a second.
    [[nodiscard]] static std::int64_t targetBitRate(int width, int height);
    // False when the extensions match (any case) and the source is already within 1.3 × the target.
    [[nodiscard]] static bool isWorthReencoding(const QString& source, const QString& destination, int width,
                                                int height, double estimatedBitRate);

    static constexpr double keyFrameSeconds = 2.0;
    static constexpr double fallbackFrameRate = 60.0;
};

}  // namespace corvane
