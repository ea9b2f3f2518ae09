#include "capture/MediaToolkit.h"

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
    return Error{ErrorCode::Invalid, status < 0 ? detail + u": "_s + libraryError(status) : detail};
}

Result<InputFile> openInput(const QString& path, InputLimits limits)
{
    av_log_set_level(AV_LOG_ERROR);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", allowedFormats, 0);
    AVFormatContext* opened = nullptr;
    // "file:" keeps a name with a colon from being read as a protocol.
    const QByteArray url = "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    const int status = avformat_open_input(&opened, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0)
        return mediaError(u"can't open the media file"_s, status);
    InputFile format(opened);
    if (format->nb_streams > limits.maximumStreams)
        return mediaError(u"too many streams"_s);
    if (const int found = avformat_find_stream_info(format.get(), nullptr); found < 0)
        return mediaError(u"can't read the streams"_s, found);
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0 &&
        static_cast<double>(format->duration) / AV_TIME_BASE > limits.maximumSeconds)
        return mediaError(u"the media is too long"_s);
    return format;
}

double durationSeconds(const AVFormatContext* format, const AVStream* stream)
{
    if (stream && stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return static_cast<double>(format->duration) / AV_TIME_BASE;
    return 0.0;
}

// The descriptor behind libav's I/O, with the test gate.
struct OutputFile::Io {
    int descriptor = -1;
    WriteGate gate;

    static int write(void* opaque, std::uint8_t* data, int size)
    {
        auto* io = static_cast<Io*>(opaque);
        const off_t position = lseek(io->descriptor, 0, SEEK_CUR);
        if (io->gate && !io->gate(position, size))
            return AVERROR(EIO);
        int left = size;
        while (left > 0) {
            const ssize_t written = ::write(io->descriptor, data, static_cast<size_t>(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return AVERROR(errno);
            }
            data += written;
            left -= static_cast<int>(written);
        }
        return size;
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* io = static_cast<Io*>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat info {};
            return fstat(io->descriptor, &info) == 0 ? info.st_size : AVERROR(errno);
        }
        const off_t position = lseek(io->descriptor, offset, whence & ~AVSEEK_FORCE);
        return position < 0 ? AVERROR(errno) : position;
    }
};

Result<int> createExclusive(const QString& path)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return storageError(u"can't create "_s + path, errno);
    return descriptor;
}

Result<std::unique_ptr<OutputFile>> OutputFile::create(const QString& path, const char* formatName, WriteGate gate)
{
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* context = nullptr;
    if (const int status = avformat_alloc_output_context2(&context, nullptr, formatName, nullptr); status < 0)
        return mediaError(u"no muxer"_s, status);
    auto io = std::make_unique<Io>();
    io->gate = std::move(gate);
    Result<int> descriptor = createExclusive(path);
    if (!descriptor) {
        avformat_free_context(context);
        return descriptor.error();
    }
    io->descriptor = descriptor.value();
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
    context->pb = buffer ? avio_alloc_context(buffer, ioBufferSize, 1, io.get(), nullptr, &Io::write, &Io::seek)
                         : nullptr;
    // The MP4 muxer's fast start reads the file back by its name.
    context->url = av_strdup(QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData());
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    std::unique_ptr<OutputFile> output(new OutputFile(path, descriptor.value(), context, std::move(io)));
    if (!context->pb) {
        av_free(buffer);
        return mediaError(u"no memory for the output"_s);
    }
    return output;
}

OutputFile::OutputFile(QString path, int descriptor, AVFormatContext* context, std::unique_ptr<Io> io)
    : m_path(std::move(path)), m_descriptor(descriptor), m_context(context), m_io(std::move(io))
{
}

OutputFile::~OutputFile()
{
    close();
    if (!m_finished)
        QFile::remove(m_path);
}

void OutputFile::close()
{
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
    const int status = avformat_write_header(m_context, options);
    if (status < 0)
        return mediaError(u"can't write the header"_s, status);
    m_headerWritten = true;
    return Done{};
}

Result<Done> OutputFile::write(AVPacket* packet)
{
    const int status = av_interleaved_write_frame(m_context, packet);
    if (status < 0)
        return mediaError(u"can't write a packet"_s, status);
    if (m_context->pb->error < 0)
        return mediaError(u"can't write a packet"_s, m_context->pb->error);
    return Done{};
}

Result<Done> OutputFile::finish()
{
    if (!m_headerWritten)
        return mediaError(u"finished before the header"_s);
    int status = av_write_trailer(m_context);
    if (status >= 0) {
        avio_flush(m_context->pb);
        status = m_context->pb->error;
    }
    if (status < 0)
        return mediaError(u"can't finish the file"_s, status);
    const int descriptor = std::exchange(m_descriptor, -1);
    close();
    if (fsync(descriptor) != 0 || ::close(descriptor) != 0)
        return storageError(u"can't close "_s + m_path, errno);
    m_finished = true;
    return Done{};
}

Result<Done> copyExclusive(const QString& source, const QString& destination)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return Error{ErrorCode::Storage, u"can't open "_s + source + u": "_s + input.errorString()};
    Result<int> descriptor = createExclusive(destination);
    if (!descriptor)
        return descriptor.error();
    QFile output;
    if (!output.open(descriptor.value(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor.value());
        QFile::remove(destination);
        return Error{ErrorCode::Storage, u"can't write "_s + destination};
    }
    QByteArray chunk;
    bool failed = false;
    while (!failed && !(chunk = input.read(1 << 20)).isEmpty())
        failed = output.write(chunk) != chunk.size();
    failed = failed || input.error() != QFileDevice::NoError || !output.flush();
    output.close();
    if (failed) {
        QFile::remove(destination);
        return Error{ErrorCode::Storage, u"can't copy "_s + source + u" to "_s + destination};
    }
    return Done{};
}

Result<Done> moveExclusive(const QString& source, const QString& destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return Done{};
    if (errno != EINVAL && errno != ENOSYS)
        return storageError(u"can't move "_s + source + u" to "_s + destination, errno);
    // A file system without the no-replace flag: a hard link fails on an existing name as well.
    if (link(from.constData(), to.constData()) != 0)
        return storageError(u"can't move "_s + source + u" to "_s + destination, errno);
    unlink(from.constData());
    return Done{};
}

}  // namespace corvane::media
