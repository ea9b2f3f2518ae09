/*
 * Makes, inspects and alters media files for the capture tests, and builds camera frames to feed
 * them. Files come from the ffmpeg program or from a stream copy; probe reads their streams and
 * packets without decoding, while eachPicture decodes, and pictureAt builds on it. powerAt
 * measures a tone in decoded sound, so a test can tell which sounds reached a file.
 * playableSeconds and copyWholeFragments deal with files whose writing was cut short. Failures
 * come back as false, an empty value or -1, so the calling test decides what they mean.
 */
#include "capture/MediaFixtures.h"

#include "capture/MediaToolkit.h"
#include "speech/MediaAudioReader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <numbers>

using namespace Qt::StringLiterals;

namespace corvane::test {

// -nostdin keeps ffmpeg from reading the test's input and -y lets it replace a file without
// asking, since a question would wait for an answer until the time limit. A program that cannot be
// started also ends in false, because waitForFinished fails when nothing runs.
bool makeMedia(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, QStringList{u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s} + arguments);
    if (!ffmpeg.waitForFinished(110000) || ffmpeg.exitCode() != 0) {
        std::cerr << ffmpeg.readAllStandardError().toStdString() << std::endl;
        return false;
    }
    return true;
}

QList<ProbedStream> Probe::ofType(int type) const
{
    QList<ProbedStream> found;
    for (const ProbedStream& stream : streams)
        if (stream.type == type)
            found.append(stream);
    return found;
}

std::optional<Probe> probe(const QString& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return std::nullopt;
    }
    Probe result;
    // An unknown duration is a negative marker in libavformat, so anything not above 0 is reported
    // as 0 seconds.
    result.seconds = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        ProbedStream probed;
        probed.type = stream->codecpar->codec_type;
        probed.codec = stream->codecpar->codec_id;
        probed.profile = stream->codecpar->profile;
        probed.width = stream->codecpar->width;
        probed.height = stream->codecpar->height;
        probed.bitRate = stream->codecpar->bit_rate;
        // Stream times count ticks of the stream's own time base: 45000 ticks of 1/90000 s are 0.5
        // s.
        probed.seconds = stream->duration > 0 ? static_cast<double>(stream->duration) * av_q2d(stream->time_base) : 0;
        if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
                av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)))
            probed.rotation = av_display_rotation_get(matrix);
        result.streams.append(probed);
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        // The streams were appended in the file's order, so a packet's stream index finds its
        // entry here.
        ProbedStream& stream = result.streams[packet->stream_index];
        const AVStream* source = format->streams[packet->stream_index];
        // A packet without a presentation time falls back to its decoding time.
        const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        stream.packetTimes.append(static_cast<double>(time) * av_q2d(source->time_base));
        // The hash covers the compressed bytes, so two files can be compared packet by packet to
        // see whether a stream was copied or encoded again.
        stream.packetHashes.append(QCryptographicHash::hash(
            QByteArrayView(reinterpret_cast<const char*>(packet->data), packet->size), QCryptographicHash::Sha1));
        // The same packet is filled again by the next read, so its data has to be released first.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return result;
}

// Packets are copied as they are, without decoding, so the picture's pixels stay unrotated and the
// matrix alone tells a player to turn them.
bool remuxRotated(const QString& source, const QString& destination, double degrees)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, QFile::encodeName(source).constData(), nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(input, nullptr);
    AVFormatContext* output = nullptr;
    avformat_alloc_output_context2(&output, nullptr, "mp4", nullptr);
    bool rotated = false;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(output, nullptr);
        avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar);
        // The source container's tag may not be valid in MP4; 0 lets the muxer choose its own.
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->streams[i]->time_base;
        // The matrix has to be attached before the header is written, as that is where MP4 stores
        // it. It is nine 32-bit numbers.
        if (!rotated && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            auto* matrix = reinterpret_cast<std::int32_t*>(
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
            // This call takes clockwise degrees while the getter used by probe reports
            // counterclockwise ones, so the sign turns round between the two.
            av_display_rotation_set(matrix, degrees);
            rotated = true;
        }
    }
    bool ok = avio_open(&output->pb, QFile::encodeName(destination).constData(), AVIO_FLAG_WRITE) >= 0 &&
              avformat_write_header(output, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    while (ok && av_read_frame(input, packet) >= 0) {
        // Writing the header may change the output's time base, so times are converted with the
        // one it holds now. For example, 512 ticks of 1/15360 s become 3000 ticks of 1/90000 s.
        av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base,
                             output->streams[packet->stream_index]->time_base);
        // The byte offset belongs to the source file and means nothing in the new one; -1 marks it
        // unknown.
        packet->pos = -1;
        // The interleaving write takes over the packet's data and leaves the packet blank, so no
        // unref is needed before the next read.
        ok = av_interleaved_write_frame(output, packet) >= 0;
    }
    av_packet_free(&packet);
    // The trailer completes the MP4's index, without which the file would not play; it is written
    // only if the header and each packet went through.
    ok = ok && av_write_trailer(output) >= 0;
    avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
    return ok;
}

// Runs the decoder's send and receive cycle: a packet goes in, then whatever frames are ready come
// out, which may be none or several. A file that does not open or has no video gives no calls of
// take.
void eachPicture(const QString& path, const std::function<bool(double seconds, const QImage& picture)>& take)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return;
    // A negative index, from either call, skips the decoder and the loop and goes straight to the
    // clean-up.
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    AVCodecContext* decoder = nullptr;
    if (index >= 0) {
        const AVStream* stream = format->streams[index];
        decoder = avcodec_alloc_context3(avcodec_find_decoder(stream->codecpar->codec_id));
        avcodec_parameters_to_context(decoder, stream->codecpar);
        avcodec_open2(decoder, decoder->codec, nullptr);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool draining = false;
    bool wanted = true;
    while (index >= 0 && wanted) {
        if (!draining) {
            const int read = av_read_frame(format, packet);
            if (read < 0) {
                draining = true;
                // A null packet tells the decoder that no more input comes, so it gives out the
                // frames it still holds for reordering. Without it the last pictures would be
                // lost.
                avcodec_send_packet(decoder, nullptr);
            } else {
                if (packet->stream_index == index)
                    avcodec_send_packet(decoder, packet);
                av_packet_unref(packet);
            }
        }
        bool gotAny = false;
        // wanted is tested first, so no further frame is decoded once take has returned false.
        while (wanted && avcodec_receive_frame(decoder, frame) >= 0) {
            gotAny = true;
            const double time = static_cast<double>(frame->best_effort_timestamp) *
                                av_q2d(format->streams[index]->time_base);
            QImage picture(frame->width, frame->height, QImage::Format_RGB32);
            // The size stays the same and just the pixel format changes, so point sampling is
            // enough. RGB32 is laid out as B, G, R, A bytes on a little-endian machine, which is
            // why the target is BGRA.
            SwsContext* scaler = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                                frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                                nullptr, nullptr);
            // The scaler writes straight into the image's own memory, row by row at the image's
            // stride. The picture therefore does not depend on the frame, which is released before
            // take is called.
            std::uint8_t* planes[1] = {picture.bits()};
            const int strides[1] = {static_cast<int>(picture.bytesPerLine())};
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
            sws_freeContext(scaler);
            av_frame_unref(frame);
            wanted = take(time, picture);
        }
        // Before the end of the file, a pass without frames just means that the decoder wants more
        // packets. While draining it means that all are out.
        if (draining && !gotAny)
            break;
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
}

// Returning true from the callback moves on to the next picture. The margin of a microsecond
// absorbs rounding: a picture at 0.9999999 s still answers a request for 1.0 s. After the last
// picture the result stays null.
QImage pictureAt(const QString& path, double seconds)
{
    QImage found;
    eachPicture(path, [&](double time, const QImage& picture) {
        if (time + 1e-6 < seconds)
            return true;
        found = picture;
        return false;
    });
    return found;
}

QVideoFrame solidFrame(QSize size, QVideoFrameFormat::PixelFormat format, QColor color)
{
    using F = QVideoFrameFormat;
    const auto r = static_cast<std::uint8_t>(color.red());
    const auto g = static_cast<std::uint8_t>(color.green());
    const auto b = static_cast<std::uint8_t>(color.blue());
    // Limited range puts luma between 16 and 235 and centres the colour parts on 128. Pure red
    // gives luma 81, u 90 and v 240; white gives 235, 128 and 128.
    const auto luma = static_cast<std::uint8_t>(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
    const auto u = static_cast<std::uint8_t>(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
    const auto v = static_cast<std::uint8_t>(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
    // The repeating bytes of each plane.
    QList<QByteArray> planes;
    const auto bytes = [](std::initializer_list<std::uint8_t> list) {
        return QByteArray(reinterpret_cast<const char*>(std::data(list)), qsizetype(list.size()));
    };
    // Each list gives bytes in the order they lie in memory, with one entry per plane.
    switch (format) {
    case F::Format_ARGB8888: planes = {bytes({255, r, g, b})}; break;
    case F::Format_XRGB8888: planes = {bytes({255, r, g, b})}; break;
    case F::Format_BGRA8888: planes = {bytes({b, g, r, 255})}; break;
    case F::Format_BGRX8888: planes = {bytes({b, g, r, 255})}; break;
    case F::Format_ABGR8888: planes = {bytes({255, b, g, r})}; break;
    case F::Format_XBGR8888: planes = {bytes({255, b, g, r})}; break;
    case F::Format_RGBA8888: planes = {bytes({r, g, b, 255})}; break;
    case F::Format_RGBX8888: planes = {bytes({r, g, b, 255})}; break;
    case F::Format_YUV420P:
    case F::Format_YUV422P: planes = {bytes({luma}), bytes({u}), bytes({v})}; break;
    // Same planes as YUV420P, but with v stored before u.
    case F::Format_YV12: planes = {bytes({luma}), bytes({v}), bytes({u})}; break;
    case F::Format_NV12: planes = {bytes({luma}), bytes({u, v})}; break;
    case F::Format_NV21: planes = {bytes({luma}), bytes({v, u})}; break;
    // Four bytes cover two neighbouring pixels, which share u and v but have a luma each, hence
    // luma twice.
    case F::Format_UYVY: planes = {bytes({u, luma, v, luma})}; break;
    case F::Format_YUYV: planes = {bytes({luma, u, luma, v})}; break;
    case F::Format_Y8: planes = {bytes({luma})}; break;
    default: return {};
    }
    QVideoFrame frame{QVideoFrameFormat(size, format)};
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int plane = 0; plane < frame.planeCount() && plane < planes.size(); ++plane) {
        const QByteArray& pattern = planes[plane];
        uchar* bits = frame.bits(plane);
        const int stride = frame.bytesPerLine(plane);
        // The pattern starts afresh in every row, because a stride need not be a multiple of it.
        // With a stride of 162 and four bytes per pixel, byte 162 opens the second row and takes
        // pattern byte 0; counting straight on would take byte 2 and shift the colours.
        for (int i = 0; i < frame.mappedBytes(plane); ++i)
            bits[i] = static_cast<uchar>(pattern[(i % stride) % pattern.size()]);
    }
    frame.unmap();
    return frame;
}

// Dividing by the square of the count makes the result independent of length: a steady tone of
// amplitude A gives about A * A / 4, so 0.4 gives 0.04. Without samples the result is 0. The
// samples must be at MediaAudioReader's rate, or the filter listens at another frequency.
double powerAt(const QByteArray& pcm, double frequency)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / MediaAudioReader::sampleRate);
    double previous = 0;
    double beforePrevious = 0;
    for (qsizetype i = 0; i < count; ++i) {
        // The recurrence needs just the last two values, so one pass over the samples serves
        // without a full transform.
        const double current = samples[i] / 32768.0 + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return count ? power / (double(count) * double(count)) : 0;
}

// A file that opens but yields no packet gives 0, which keeps it apart from the -1 of one that
// does not open.
double playableSeconds(const QString& path)
{
    Result<media::InputFile> opened = media::openInput(path);
    if (!opened)
        return -1;
    AVFormatContext* format = opened.value().get();
    double end = 0;
    media::Packet packet = media::makePacket();
    while (av_read_frame(format, packet.get()) >= 0) {
        const AVStream* stream = format->streams[packet->stream_index];
        // Times are measured from each stream's own start, so a stream that begins at 5 s and ends
        // at 7 s counts as 2 s.
        const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        // The largest end is kept rather than the last one read, since streams interleave and
        // video packets can be stored out of display order.
        if (time != AV_NOPTS_VALUE)
            end = std::max(end, static_cast<double>(time - start + packet->duration) * av_q2d(stream->time_base));
        av_packet_unref(packet.get());
    }
    return end;
}

// Walks the file's top-level boxes, each opening with a four-byte big-endian size that includes
// the header, then a four-byte type. With a moof of 100 bytes at 800 and an mdat of 5000 at 900,
// the copy ends at 5900; if that mdat is cut off, it ends after the fragment before.
bool copyWholeFragments(const QString& path, const QString& copy)
{
    const QByteArray bytes = contents(path);
    qsizetype position = 0;
    qsizetype wholeEnd = 0;
    bool afterMoof = false;
    while (position + 8 <= bytes.size()) {
        const auto* header = reinterpret_cast<const unsigned char*>(bytes.constData() + position);
        const qsizetype size =
            qsizetype(header[0]) << 24 | qsizetype(header[1]) << 16 | qsizetype(header[2]) << 8 | header[3];
        const QByteArray type = bytes.mid(position + 4, 4);
        // A size below the header's 8 bytes ends the walk too; with 0 the position would stand
        // still and the loop would not end.
        if (size < 8 || position + size > bytes.size())
            break;  // a box cut off: the end of what was written whole
        if (type == "moof")
            afterMoof = true;
        else if (type == "mdat" && afterMoof)
            wholeEnd = position + size;
        position += size;
    }
    QFile file(copy);
    // With no whole fragment the copy is not even created, as the test for wholeEnd comes first. A
    // short write counts as a failure.
    return wholeEnd > 0 && file.open(QIODevice::WriteOnly) && file.write(bytes.left(wholeEnd)) == wholeEnd;
}

// A file that cannot be opened looks the same as an empty one, so a test that cares must check for
// existence as well.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sorted by name, so tests can compare the list as it stands. Hidden files are included to reveal
// leftovers; subfolders are not listed.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace corvane::test
