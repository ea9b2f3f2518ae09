#pragma once

#include "foundation/FileMoves.h"
#include "foundation/RecordingLength.h"
#include "foundation/Result.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;
struct AVDictionary;

namespace corvane::media {

// Small owners of libav* objects, so every road out of a function frees what it made.
struct InputCloser {
    void operator()(AVFormatContext* context) const;
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const;
};
struct FrameFreer {
    void operator()(AVFrame* frame) const;
};
struct PacketFreer {
    void operator()(AVPacket* packet) const;
};
struct ScalerFreer {
    void operator()(SwsContext* context) const;
};
using InputFile = std::unique_ptr<AVFormatContext, InputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

[[nodiscard]] Frame makeFrame();
[[nodiscard]] Packet makePacket();

// libav's text for a negative status.
[[nodiscard]] QString libraryError(int status);
// A media failure; detail goes to the log only.
[[nodiscard]] Error mediaError(const QString& detail, int status = 0);

// What an input file from outside may hold before we refuse it.
struct InputLimits {
    unsigned maximumStreams = 16;
    double maximumSeconds = longestRecordingSeconds;
};

// Opens a local media file and reads its stream information. Only the file protocol and plain
// containers are allowed, so a file cannot make us open other files or URLs.
[[nodiscard]] Result<InputFile> openInput(const QString& path, InputLimits limits = {});

// Seconds of a stream or, when it has none of its own, of the file.
[[nodiscard]] double durationSeconds(const AVFormatContext* format, const AVStream* stream);

// A muxer writing to a file that it creates itself and never finds there: the file is opened with
// O_CREAT | O_EXCL behind our own I/O, where libav would truncate an existing one. Until finish()
// succeeds the file is unfinished, and dropping the output deletes it, unless it is written in
// fragments and holds one.
class OutputFile {
public:
    // Asked before each write with the file position and the size; false fails that write (tests).
    using WriteGate = std::function<bool(std::int64_t position, std::int64_t size)>;

    enum class Layout {
        Whole,      // one index written by finish(): a file cut off before it does not play
        // MP4 or QuickTime fragments of at most a second, each with its own index. A failed write (a
        // full disk) cuts the file back to its last whole fragment and fails every later write; the
        // file then plays up to there and stays when the output is dropped.
        Fragments,
    };

    // formatName: a libav muxer name ("mp4"). Fails with Storage when the file exists or cannot be made.
    [[nodiscard]] static Result<std::unique_ptr<OutputFile>> create(const QString& path, const char* formatName,
                                                                    WriteGate gate = {}, Layout layout = Layout::Whole);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    [[nodiscard]] AVFormatContext* context() const { return m_context; }
    [[nodiscard]] const QString& path() const { return m_path; }

    // A new stream; none when libav has no memory.
    [[nodiscard]] AVStream* addStream();
    // options: muxer options ("movflags"), consumed.
    [[nodiscard]] Result<Done> writeHeader(AVDictionary** options = nullptr);
    // Takes the packet's data (the packet is left blank), timestamps in the stream's time base.
    [[nodiscard]] Result<Done> write(AVPacket* packet);
    // Writes the trailer and closes the file; a failure deletes a Whole file.
    [[nodiscard]] Result<Done> finish();
    // Fragments: the file holds at least one whole fragment, so it plays even unfinished.
    [[nodiscard]] bool holdsFragments() const;

private:
    struct Io;
    OutputFile(QString path, int descriptor, AVFormatContext* context, std::unique_ptr<Io> io, Layout layout);
    void close();

    QString m_path;
    int m_descriptor;
    AVFormatContext* m_context;
    std::unique_ptr<Io> m_io;
    Layout m_layout;
    bool m_headerWritten = false;
    bool m_finished = false;
};

}  // namespace corvane::media
