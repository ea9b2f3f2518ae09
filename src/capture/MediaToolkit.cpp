/*
 * Opens media files for reading under fixed limits, and writes muxed files through a descriptor
 * owned here instead of letting libav open the output. An output goes through create(),
 * addStream(), writeHeader(), write() for the packets and then finish(), in that order. Bytes that
 * libav produces collect in its I/O buffer and come back through the callbacks in Io, which write
 * them to the descriptor. The offsets Io notes on the way decide what a failed write cuts off and
 * whether the destructor keeps an unfinished file.
 */
#include "capture/MediaToolkit.h"

#include "foundation/FileWrites.h"
#include "foundation/RegularFile.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane::media {
namespace {

// Containers a recording or an imported video comes in. Playlists and concatenation lists are left out
// on purpose: they name other files and URLs, which a media file from outside must not make us open.
constexpr const char* allowedFormats = "mov,matroska,webm,avi,mpegts,m4v";
constexpr int ioBufferSize = 1 << 16;

Error storageError(const QString& detail, int error)
{
    return Error{ErrorCode::Storage, detail + u": "_s + QString::fromLocal8Bit(std::strerror(error))};
}

}  // namespace

// These libav functions take the address of a pointer and null it, so each gets the address of its
// own by-value parameter; sws_freeContext() takes the plain pointer.
void InputCloser::operator()(AVFormatContext* context) const { avformat_close_input(&context); }
void CodecFreer::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void FrameFreer::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void PacketFreer::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void ScalerFreer::operator()(SwsContext* context) const { sws_freeContext(context); }

Frame makeFrame() { return Frame(av_frame_alloc()); }
Packet makePacket() { return Packet(av_packet_alloc()); }

QString libraryError(int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return QString::fromUtf8(text);
}

Error mediaError(const QString& detail, int status)
{
    // Only a negative status is a libav error; with the default 0 the detail stands alone.
    return Error{ErrorCode::Invalid, status < 0 ? detail + u": "_s + libraryError(status) : detail};
}

Result<InputFile> openInput(const QString& path, InputLimits limits)
{
    // Checked on an open descriptor first: a FIFO would hold libav's open() forever.
    const Result<RegularFile> file = RegularFile::open(path);
    if (!file)
        return file.error();
    // The level is global to the process, not to this context.
    av_log_set_level(AV_LOG_ERROR);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", allowedFormats, 0);
    AVFormatContext* opened = nullptr;
    // "file:" keeps the name from being read as a protocol.
    const QByteArray url = "file:" + file.value().openedPath();
    // On failure libav frees the context itself, so the early return below has nothing to close.
    // Entries it didn't use stay in options, which is why the dictionary is freed either way.
    const int status = avformat_open_input(&opened, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0)
        return mediaError(u"can't open the media file"_s, status);
    InputFile format(opened);
    // Compared before the probe below, so a file already over the limit is refused before its
    // streams are examined.
    if (format->nb_streams > limits.maximumStreams)
        return mediaError(u"too many streams"_s);
    if (const int found = avformat_find_stream_info(format.get(), nullptr); found < 0)
        return mediaError(u"can't read the streams"_s, found);
    // The container's duration counts in AV_TIME_BASE units, microseconds: 90,500,000 is 90.5
    // seconds. An unknown or zero duration gives nothing to compare and passes, as does one
    // exactly at the limit.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0 &&
        static_cast<double>(format->duration) / AV_TIME_BASE > limits.maximumSeconds)
        return mediaError(u"the media is too long"_s);
    return format;
}

// A stream counts in its own time base: 180,000 ticks of 1/90,000 are 2 seconds. The stream may be
// null but the format may not; 0.0 means that neither knows its length.
double durationSeconds(const AVFormatContext* format, const AVStream* stream)
{
    if (stream && stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return static_cast<double>(format->duration) / AV_TIME_BASE;
    return 0.0;
}

// The descriptor behind libav's I/O, with the test gate. libav marks where each part of the file begins
// (the header, every fragment, the trailer); after a failed write the file is cut back to the start of
// the part being written, so it ends with the last part written whole.
struct OutputFile::Io {
    int descriptor = -1;
    WriteGate gate;
    std::int64_t unitStart = 0;
    // Stays -1 in the Whole layout, where writeTyped() is not installed; append() then cuts
    // nothing back and holdsFragments() is false.
    std::int64_t headerEnd = -1;  // where the first part after the header began
    // No marker type is negative, so the first typed write counts as a new part.
    int unitType = -1;
    std::int64_t unitTime = AV_NOPTS_VALUE;
    bool failed = false;

    static int write(void* opaque, std::uint8_t* data, int size)
    {
        return static_cast<Io*>(opaque)->append(data, size);
    }

    static int writeTyped(void* opaque, std::uint8_t* data, int size, AVIODataMarkerType type, std::int64_t time)
    {
        auto* io = static_cast<Io*>(opaque);
        // A change of type or time marks a new part. If one is seen at offset 50,000, unitStart
        // becomes 50,000, and a later failure in that part truncates the file there.
        if (type != io->unitType || time != io->unitTime) {
            const off_t position = lseek(io->descriptor, 0, SEEK_CUR);
            io->unitStart = position;
            if (io->headerEnd < 0 && type != AVIO_DATA_MARKER_HEADER)
                io->headerEnd = position;
            io->unitType = type;
            io->unitTime = time;
        }
        return io->append(data, size);
    }

    // Gives libav the full size or a negative error, never a partial count.
    int append(const std::uint8_t* data, int size)
    {
        if (failed)
            return AVERROR(EIO);
        const off_t position = lseek(descriptor, 0, SEEK_CUR);
        int status = size;
        if (gate && !gate(position, size)) {
            status = AVERROR(EIO);
        } else {
            // A short write continues from where it stopped: 40,000 of 65,536 bytes taken leaves
            // 25,536 for the next round. An interrupted call is simply repeated.
            for (int left = size; left > 0;) {
                const ssize_t written = ::write(descriptor, data, static_cast<size_t>(left));
                if (written < 0 && errno == EINTR)
                    continue;
                if (written < 0) {
                    status = AVERROR(errno);
                    break;
                }
                data += written;
                left -= static_cast<int>(written);
            }
        }
        if (status < 0 && headerEnd >= 0) {
            // A fragmented file: what was written of the broken part goes, the whole parts before it stay.
            failed = true;
            (void)ftruncate(descriptor, unitStart);
            // ftruncate() leaves the file offset where it was, so it has to be moved back
            // separately.
            lseek(descriptor, unitStart, SEEK_SET);
        }
        return status;
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* io = static_cast<Io*>(opaque);
        // With AVSEEK_SIZE libav asks for the file's size, and the position must not move.
        // AVSEEK_FORCE is libav's own flag, unknown to lseek(), so it is masked out below.
        if (whence & AVSEEK_SIZE) {
            struct stat info {};
            return fstat(io->descriptor, &info) == 0 ? info.st_size : AVERROR(errno);
        }
        const off_t position = lseek(io->descriptor, offset, whence & ~AVSEEK_FORCE);
        return position < 0 ? AVERROR(errno) : position;
    }
};

Result<std::unique_ptr<OutputFile>> OutputFile::create(const QString& path, const char* formatName, WriteGate gate,
                                                       Layout layout)
{
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* context = nullptr;
    // The muxer is looked up before the file is made, so an unknown format name leaves no file
    // behind.
    if (const int status = avformat_alloc_output_context2(&context, nullptr, formatName, nullptr); status < 0)
        return mediaError(u"no muxer"_s, status);
    auto io = std::make_unique<Io>();
    io->gate = std::move(gate);
    Result<int> descriptor = createExclusive(path);
    // No OutputFile exists yet, and must not: its destructor would delete the file already at the
    // path.
    if (!descriptor) {
        avformat_free_context(context);
        return descriptor.error();
    }
    io->descriptor = descriptor.value();
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
    // libav keeps the raw Io pointer. It stays valid when the unique_ptr moves into the
    // OutputFile, since the Io object itself doesn't move.
    context->pb = buffer ? avio_alloc_context(buffer, ioBufferSize, 1, io.get(), nullptr, &Io::write, &Io::seek)
                         : nullptr;
    // Once set, this callback is used in place of Io::write.
    if (context->pb && layout == Layout::Fragments)
        context->pb->write_data_type = &Io::writeTyped;
    // The MP4 muxer's fast start reads the file back by its name: the name of this very descriptor, so
    // whatever is put at the path meanwhile is never read.
    context->url = av_strdup(QFile::encodeName(openedFileName(descriptor.value())).constData());
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // From here the OutputFile owns the context and descriptor, so the failure below also closes
    // and deletes the new file. Only the buffer needs freeing by hand, as no I/O context holds it.
    std::unique_ptr<OutputFile> output(new OutputFile(path, descriptor.value(), context, std::move(io), layout));
    if (!context->pb) {
        av_free(buffer);
        return mediaError(u"no memory for the output"_s);
    }
    return output;
}

OutputFile::OutputFile(QString path, int descriptor, AVFormatContext* context, std::unique_ptr<Io> io, Layout layout)
    : m_path(std::move(path)), m_descriptor(descriptor), m_context(context), m_io(std::move(io)), m_layout(layout)
{
}

OutputFile::~OutputFile()
{
    // Closing comes first because its flush can still add bytes or cut the file back, and
    // holdsFragments() judges by the final size.
    close();
    if (!m_finished && !holdsFragments())
        removeFile(m_path);
}

bool OutputFile::holdsFragments() const
{
    if (m_layout != Layout::Fragments || m_io->headerEnd < 0)
        return false;
    struct stat info {};
    const QByteArray path = QFile::encodeName(m_path);
    // Looks the file up by path because close() has already given up the descriptor when the
    // destructor asks. With headerEnd at 800, a file of 800 bytes holds only the header; a larger
    // one has data after it.
    return ::stat(path.constData(), &info) == 0 && info.st_size > m_io->headerEnd;
}

void OutputFile::close()
{
    // The flush writes through Io, so the descriptor must still be open here. The buffer is freed
    // through pb because libav may have replaced the one create() allocated. Both handles are
    // cleared, which makes a second call harmless.
    if (m_context) {
        if (m_context->pb) {
            avio_flush(m_context->pb);
            av_freep(&m_context->pb->buffer);
            avio_context_free(&m_context->pb);
        }
        avformat_free_context(m_context);
        m_context = nullptr;
    }
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

AVStream* OutputFile::addStream() { return m_context ? avformat_new_stream(m_context, nullptr) : nullptr; }

Result<Done> OutputFile::writeHeader(AVDictionary** options)
{
    AVDictionary* own = nullptr;
    if (!options)
        options = &own;
    // Appending joins the strings directly, hence the leading plus: a caller's "+faststart" keeps
    // its place in front. frag_duration is in microseconds and replaces a caller's value.
    if (m_layout == Layout::Fragments) {
        // A moov without samples up front, then a fragment at each key frame and at least every second.
        av_dict_set(options, "movflags", "+frag_keyframe+empty_moov+default_base_moof", AV_DICT_APPEND);
        av_dict_set(options, "frag_duration", "1000000", 0);
    }
    const int status = avformat_write_header(m_context, options);
    // Frees leftovers only when the caller passed no dictionary; otherwise own is null and what
    // remains belongs to the caller.
    av_dict_free(&own);
    if (status < 0)
        return mediaError(u"can't write the header"_s, status);
    m_headerWritten = true;
    return Done{};
}

Result<Done> OutputFile::write(AVPacket* packet)
{
    int status = av_interleaved_write_frame(m_context, packet);
    // The muxer can accept a packet although the I/O beneath it has failed, so the context's
    // stored error is checked too. Packets are queued for interleaving, so an error may stem from
    // an earlier one.
    if (status >= 0)
        status = m_context->pb->error;
    if (status < 0)
        return Error{ErrorCode::Storage, u"can't write a packet: "_s + libraryError(status)};
    return Done{};
}

Result<Done> OutputFile::finish()
{
    if (!m_headerWritten)
        return mediaError(u"finished before the header"_s);
    int status = av_write_trailer(m_context);
    if (status >= 0) {
        // The trailer's last bytes may still sit in the buffer; their write error shows only after
        // this flush.
        avio_flush(m_context->pb);
        status = m_context->pb->error;
    }
    if (status < 0)
        return Error{ErrorCode::Storage, u"can't finish the file: "_s + libraryError(status)};
    // Taken out so that close() frees the muxer but leaves the descriptor open, and the results of
    // fsync() and the final close can be checked here.
    const int descriptor = std::exchange(m_descriptor, -1);
    close();
    if (fsync(descriptor) != 0 || ::close(descriptor) != 0)
        return storageError(u"can't close "_s + m_path, errno);
    // Set last: after any earlier failure the destructor still treats the file as unfinished.
    m_finished = true;
    return Done{};
}

}  // namespace corvane::media
