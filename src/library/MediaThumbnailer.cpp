/*
 * Turns picture and movie files into small QImages, finds how long a movie lasts, and encodes an
 * image as JPEG. Pictures go through QImageReader; movies go through FFmpeg, opened with one
 * shared list of containers whether the length or a frame is wanted. The length comes from the
 * header when that is usable, otherwise from a pass over the packets. The frame comes from a seek,
 * a decode loop, a scale and then a turn. Nothing is kept between calls, and the decoder, packets,
 * frames and scaler sit in unique_ptrs so that an early return frees them.
 */
#include "library/MediaThumbnailer.h"

#include "audio/MediaInput.h"
#include "foundation/RegularFile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The containers a capture or an uploaded movie comes in.
constexpr const char* allowedFormats = "mov,matroska,webm,avi,mpegts,m4v,asf";
// Seconds into the movie, counted from the video stream's own start.
constexpr double frameTime = 0.5;
// Limits the area, not each side: 16384 by 4096 is exactly this many pixels and passes the check
// in facts().
constexpr int64_t maximumPixels = 8192LL * 8192;

// FFmpeg's free functions take the address of a pointer so they can null it; the by-value
// parameter of these deleters serves as that pointer.
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Every failure worded here has the code Invalid; only the text after the prefix tells the causes
// apart.
Error failure(const QString& detail)
{
    return Error{ErrorCode::Invalid, u"miniatura: "_s + detail};
}

// Degrees clockwise that turn the stored picture upright.
int rotationOf(const AVStream* stream)
{
    // The side data comes as raw bytes holding a matrix of 32-bit integers, hence the cast. A
    // stream without one is shown as it is stored.
    const auto* matrix = reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        return 0;
    // FFmpeg gives the angle counterclockwise, so the sign is flipped. A matrix that cannot be
    // inverted gives NaN, which must not reach lround.
    const double degrees = -av_display_rotation_get(matrix);
    if (!std::isfinite(degrees))
        return 0;
    // Rounds to the nearest quarter turn and brings it into 0 to 270: 88 degrees becomes 90, and
    // -90 becomes 270.
    int turned = static_cast<int>(std::lround(degrees / 90.0)) * 90 % 360;
    return turned < 0 ? turned + 360 : turned;
}

// This enlarges as well as shrinks. Each side stays at least 1, since integer scaling can reach
// zero: 4000 by 2 fitted into 320 by 180 would be 320 by 0.
QSize fitted(QSize size, int width, int height)
{
    return size.scaled(QSize(width, height), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// Opens a local movie of an allowed format and reads its streams.
Result<MediaInput> openMovie(const QString& path)
{
    auto opened = openMediaInput(path, allowedFormats);
    if (const auto* failed = std::get_if<MediaInputFailure>(&opened)) {
        // A refusal brings its own wording; a failed open or a failed reading of the streams gets
        // a fixed one.
        if (failed->step == MediaInputFailure::Step::Refused)
            return failure(failed->detail);
        return failure(failed->step == MediaInputFailure::Step::Open ? u"não abriu o filme"_s
                                                                     : u"sem informação dos fluxos"_s);
    }
    return std::get<MediaInput>(std::move(opened));
}

// The length a file does not state (a browser's recorder writes WebM without one): from its first
// timestamp to the end of its last packet, over its pictures and sounds. Every packet is read, none
// decoded; the reading stops, refused, at a timestamp beyond the longest recording we keep or after
// more packets than such a recording holds, so a hostile file cannot hold a worker for long.
Result<std::optional<double>> measuredLength(AVFormatContext* format, MediaThumbnailer::LengthLimits limits)
{
    bool anyCounted = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        // A time base with a zero or negative part would give infinite or backward times, so such
        // a stream is left out.
        const bool counted = (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
                             stream->time_base.num > 0 && stream->time_base.den > 0;
        // Lets the demuxer skip streams that do not count. The loop below tests the same flag
        // again, because packets of a discarded stream may still be handed out.
        stream->discard = counted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        anyCounted = anyCounted || counted;
    }
    // Nothing to measure is not an error: the length is simply absent.
    if (!anyCounted)
        return std::optional<double>();
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet)
        return failure(u"sem memória"_s);
    std::optional<double> first;
    std::optional<double> end;
    for (std::int64_t count = 0;; ++count) {
        // Tested before the read, so av_read_frame is called at most maximumPackets times, the
        // call that finds the end included. Packets that are not measured count too.
        if (count >= limits.maximumPackets)
            return failure(u"pacotes demais"_s);
        const int read = av_read_frame(format, packet.get());
        if (read == AVERROR_EOF)
            break;
        // Only a proper end of file yields a length; after another error the length of the part
        // read so far would pass for the whole.
        if (read < 0)
            return failure(u"leitura dos pacotes falhou"_s);
        const AVStream* stream = packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < format->nb_streams
                                     ? format->streams[packet->stream_index]
                                     : nullptr;
        // The presentation time is preferred, with the decoding time in its place when absent. A
        // packet with neither is skipped.
        const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (stream && stream->discard != AVDISCARD_ALL && time != AV_NOPTS_VALUE) {
            const double base = av_q2d(stream->time_base);
            const double start = static_cast<double>(time) * base;
            // An unknown duration is 0, so the packet then ends where it starts. With a time base
            // of 1/1000, time 2000 and duration 33 give 2.0 to 2.033 s.
            const double stop = start + static_cast<double>(std::max<int64_t>(packet->duration, 0)) * base;
            if (std::isfinite(start) && std::isfinite(stop)) {
                // Packets come in decoding order and interleaved between streams, so the earliest
                // and latest times are not necessarily those of the first and last packet read.
                first = first ? std::min(*first, start) : start;
                end = end ? std::max(*end, stop) : stop;
                if (*end - *first > limits.maximumSeconds)
                    return failure(u"longo demais"_s);
            }
        }
        // Each read hands over a reference to the packet's data; it is released for skipped
        // packets too, or memory would grow with the file.
        av_packet_unref(packet.get());
    }
    if (!first || !end || *end < *first)
        return std::optional<double>();
    // Measured from the file's own start where it states one: what comes before the first packet plays as nothing.
    double origin = *first;
    // A stated start of 0 with packets from 1.5 s to 11.5 s gives 11.5 s, not 10. A stated start
    // after the first packet is ignored, so the length still covers every measured packet.
    if (format->start_time != AV_NOPTS_VALUE) {
        const double stated = static_cast<double>(format->start_time) / AV_TIME_BASE;
        if (std::isfinite(stated) && stated <= *first)
            origin = stated;
    }
    // The origin may now lie before the first packet, so a span that passed the check in the loop
    // can still be too long.
    if (*end - origin > limits.maximumSeconds)
        return failure(u"longo demais"_s);
    return std::optional<double>(*end - origin);
}

}  // namespace

std::optional<QImage> MediaThumbnailer::image(const QString& path, int maxSide)
{
    Result<RegularFile> opened = RegularFile::open(path);
    if (!opened)
        return std::nullopt;
    QFile file;
    // QFile only borrows the descriptor and does not close it, so `opened` has to outlive the
    // reading.
    if (!file.open(opened.value().descriptor(), QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&file);
    if (!reader.canRead())
        return std::nullopt;
    const QSize size = reader.size();
    // Set before read() so the decoder can deliver the small picture directly: 4000 by 3000 with
    // maxSide 320 becomes 320 by 240.
    if (size.isValid() && (size.width() > maxSide || size.height() > maxSide))
        reader.setScaledSize(size.scaled(QSize(maxSide, maxSide), Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

Result<MediaThumbnailer::Facts> MediaThumbnailer::facts(const QString& path, LengthLimits limits)
{
    auto opened = openMovie(path);
    if (!opened)
        return opened.error();
    MediaInput format = std::move(opened).value();
    Facts facts;
    // No decoder is asked for, so an audio stream counts even when FFmpeg cannot decode it.
    facts.hasAudio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    // A guess from the bit rate is no length, nor one longer than any recording (a header's 4,294,967,295 s):
    // such a file is measured like one that states none.
    if (format->duration != AV_NOPTS_VALUE && format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        // The duration counts in units of AV_TIME_BASE, a millionth of a second: 12,500,000 is
        // 12.5 s. A stated length of 0 is accepted and not measured.
        const double seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
        if (std::isfinite(seconds) && seconds >= 0 && seconds <= limits.maximumSeconds) {
            facts.seconds = seconds;
            return facts;
        }
    }
    // Measuring reads the whole file: only one that looks like a recording is read.
    if (format->nb_streams > limits.maximumStreams)
        return failure(u"fluxos demais"_s);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* stream = format->streams[i]->codecpar;
        // The product is taken in 64 bits because two large int sides would overflow. A size of 0
        // by 0 passes.
        if (stream->codec_type == AVMEDIA_TYPE_VIDEO &&
            (stream->width < 0 || stream->height < 0 ||
             static_cast<int64_t>(stream->width) * stream->height > maximumPixels))
            return failure(u"quadro grande demais"_s);
    }
    // This reads the input to its end and changes the streams' discard flags, so `format` is of no
    // use for other reading afterwards.
    Result<std::optional<double>> measured = measuredLength(format.get(), limits);
    if (!measured)
        return measured.error();
    facts.seconds = measured.value();
    return facts;
}

Result<QImage> MediaThumbnailer::movieFrame(const QString& path, int width, int height)
{
    auto opened = openMovie(path);
    if (!opened)
        return opened.error();
    MediaInput format = std::move(opened).value();
    const AVCodec* codec = nullptr;
    // Asking for the codec as well limits the choice to video streams that FFmpeg has a decoder
    // for.
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec)
        return failure(u"sem vídeo"_s);
    AVStream* stream = format->streams[streamIndex];
    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    // The stream's parameters, which include the codec's setup data, have to be in the context
    // before it is opened.
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return failure(u"o decodificador não abriu"_s);
    decoder->max_pixels = maximumPixels;  // a file from outside must not make us allocate gigabytes per frame
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return failure(u"o decodificador não abriu"_s);

    const AVRational base = stream->time_base;
    // The target in the stream's own ticks: with a time base of 1/90000, half a second is 45000.
    const int64_t target = av_rescale_q(static_cast<int64_t>(frameTime * AV_TIME_BASE), AV_TIME_BASE_Q, base);
    // Streams need not begin at 0: with a start of 126000 and a target of 45000 the seek aims at
    // 171000. Seeking backward lands on a keyframe at or before that point, from which decoding
    // can begin.
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // A seek that fails leaves us at the start, which still reaches the frame by decoding.
    av_seek_frame(format.get(), streamIndex, start + target, AVSEEK_FLAG_BACKWARD);

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    // Holds the latest frame decoded, so a movie that ends before the target still gives its last
    // picture.
    std::unique_ptr<AVFrame, FrameFreer> kept(av_frame_alloc());
    bool haveFrame = false;
    bool reached = false;
    bool draining = false;
    // Each round feeds at most one packet and then takes out what the decoder has ready, since one
    // packet may yield no frame or several.
    while (!reached) {
        if (!draining) {
            const int read = av_read_frame(format.get(), packet.get());
            if (read < 0) {
                // The end of the file and a read error are treated alike. The null packet, sent
                // once, makes the decoder give out the frames it still holds back.
                draining = true;
                avcodec_send_packet(decoder.get(), nullptr);
            } else {
                // The result of sending is not checked: a packet the decoder rejects yields no
                // frame, and reading goes on with the next.
                if (packet->stream_index == streamIndex)
                    avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
            }
        }
        for (;;) {
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received == AVERROR(EAGAIN)) {
                if (draining)
                    reached = true;  // nothing more will come out
                break;
            }
            // While packets are still being read, a decoding error ends only this round.
            if (received < 0) {
                if (draining)
                    reached = true;  // the end: the last frame decoded stands
                break;
            }
            // av_frame_move_ref overwrites its destination without releasing it, so the earlier
            // picture has to be let go first.
            av_frame_unref(kept.get());
            av_frame_move_ref(kept.get(), frame.get());
            haveFrame = true;
            const int64_t time = kept->best_effort_timestamp;
            // Frames before the target are decoded and replaced by the next one. A frame without a
            // timestamp cannot be placed, so it is taken at once.
            if (time == AV_NOPTS_VALUE || time - start >= target) {
                reached = true;
                break;
            }
        }
    }
    if (!haveFrame || kept->width <= 0 || kept->height <= 0)
        return failure(u"nenhum quadro decodificado"_s);

    const int rotation = rotationOf(stream);
    const bool sideways = rotation == 90 || rotation == 270;
    // The picture as shown, before it is turned: sample aspect ratio applied.
    QSize shown(kept->width, kept->height);
    const AVRational aspect = kept->sample_aspect_ratio;
    // Pixels that are not square are evened out through the width alone: 720 by 576 at 16:15 is
    // shown as 768 by 576. An unknown aspect has a zero part and changes nothing.
    if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den)
        shown.setWidth(static_cast<int>(std::lround(kept->width * av_q2d(aspect))));
    const QSize upright = sideways ? shown.transposed() : shown;
    // The box applies to the turned picture, but scaling happens before the turn. A stored 1920 by
    // 1080 turned by 90 is upright at 1080 by 1920, fits 320 by 180 as 101 by 180, and is
    // therefore scaled to 180 by 101.
    const QSize outUpright = fitted(upright, width, height);
    const QSize out = sideways ? outUpright.transposed() : outUpright;

    // One pass converts the pixel format, the size and the aspect. AV_PIX_FMT_RGB32 follows the
    // machine's byte order as QImage::Format_RGB32 does, so the scaler can write straight into the
    // image.
    std::unique_ptr<SwsContext, ScalerFreer> scaler(
        sws_getContext(kept->width, kept->height, static_cast<AVPixelFormat>(kept->format), out.width(), out.height(),
                       AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler)
        return failure(u"sem conversão de quadro"_s);
    QImage image(out, QImage::Format_RGB32);
    if (image.isNull())
        return failure(u"sem memória"_s);
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    // The image's own line length is used, as QImage may pad its lines. RGB32 is packed, so only
    // the first plane is filled.
    int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    sws_scale(scaler.get(), kept->data, kept->linesize, 0, kept->height, planes, strides);
    // A positive angle turns clockwise in Qt's downward y axis, matching rotationOf().
    if (rotation != 0)
        image = image.transformed(QTransform().rotate(rotation));
    return image;
}

QByteArray MediaThumbnailer::jpeg(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed save may have written some bytes already, so an empty array is returned instead of
    // them.
    if (!image.save(&buffer, "JPEG", quality))
        return {};
    return bytes;
}

}  // namespace corvane
