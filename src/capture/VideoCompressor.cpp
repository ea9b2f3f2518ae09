/*
 * Shrinks a movie by decoding its video and encoding it again with libx264, while audio packets
 * are copied without decoding. compressNow() picks the video stream, decides whether the work
 * pays, and lets a Reencoder write a temporary file that is then put in the destination's place.
 * The Reencoder's steps depend on their order: prepare() creates the codecs and the output
 * streams, the header describes those streams, and pump() then moves packets through decoder,
 * conversion where needed, encoder and output. Timestamps stay in the source's time base until a
 * packet leaves the encoder. compress() does the same work on a thread of its own.
 */
#include "capture/VideoCompressor.h"

#include "foundation/FileWrites.h"
#include "foundation/OnOwnThread.h"

#include <QCoroThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <malloc.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using namespace media;

bool isSameFile(const QString& source, const QString& destination)
{
    const QFileInfo from(source);
    const QFileInfo to(destination);
    if (from.absoluteFilePath() == to.absoluteFilePath())
        return true;
    // Canonical paths resolve symbolic links, so a link and its target count as one file.
    // canonicalFilePath() is empty for a missing file; without the exists() check two missing
    // files would compare equal.
    return to.exists() && from.canonicalFilePath() == to.canonicalFilePath();
}

// Compares only what follows the last dot, so a.mov.MP4 and b.mp4 match; two names without a
// suffix match as well.
bool sameExtension(const QString& source, const QString& destination)
{
    return QFileInfo(source).suffix().compare(QFileInfo(destination).suffix(), Qt::CaseInsensitive) == 0;
}

// Nothing to re-encode: leave the file where it is, or copy it to a destination that must not exist.
Result<Done> leaveOrCopy(const QString& source, const QString& destination)
{
    if (isSameFile(source, destination))
        return Done{};
    return copyExclusive(source, destination);
}

// Prefers the rate stored with the stream. Otherwise it divides the whole file by the duration,
// audio included: 30,000,000 bytes over 60 s give 4,000,000 bits a second. An unknown duration
// gives 0, which isWorthReencoding() takes as small enough when the extensions match.
double estimatedBitRate(const AVFormatContext* format, const AVStream* stream, const QString& path)
{
    if (stream->codecpar->bit_rate > 0)
        return static_cast<double>(stream->codecpar->bit_rate);
    const double seconds = durationSeconds(format, stream);
    return seconds > 0 ? static_cast<double>(QFileInfo(path).size()) * 8.0 / seconds : 0.0;
}

// One re-encoding from an open input into a temporary output.
class Reencoder {
public:
    Reencoder(AVFormatContext* input, int videoIndex, OutputFile& output)
        : m_input(input), m_videoIndex(videoIndex), m_output(output)
    {
    }

    Result<Done> run()
    {
        if (Result<Done> ready = prepare(); !ready)
            return ready;
        AVDictionary* options = nullptr;
        // Has the muxer put the index ahead of the media data, so that playback can begin before
        // the whole file has arrived.
        av_dict_set(&options, "movflags", "+faststart", 0);
        Result<Done> header = m_output.writeHeader(&options);
        // Freed before the result is looked at, so a refused header doesn't leak the entries left
        // in the dictionary.
        av_dict_free(&options);
        if (!header)
            return header;
        if (Result<Done> pumped = pump(); !pumped)
            return pumped;
        return m_output.finish();
    }

private:
    // Opens the decoder and the encoder, then adds the output streams: the video first, then one
    // for each audio track in source order. All of this has to happen before the header is
    // written, because the header describes the streams.
    Result<Done> prepare()
    {
        AVStream* source = m_input->streams[m_videoIndex];
        const AVCodec* decoder = avcodec_find_decoder(source->codecpar->codec_id);
        if (!decoder)
            return mediaError(u"no decoder for the video"_s);
        m_decoder.reset(avcodec_alloc_context3(decoder));
        if (!m_decoder)
            return mediaError(u"no memory"_s);
        int status = avcodec_parameters_to_context(m_decoder.get(), source->codecpar);
        // Tells the decoder the unit of the packet times, which it can't learn from the codec
        // parameters.
        m_decoder->pkt_timebase = source->time_base;
        if (status >= 0)
            status = avcodec_open2(m_decoder.get(), decoder, nullptr);
        if (status < 0)
            return mediaError(u"can't open the video decoder"_s, status);

        const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
        if (!encoder)
            return mediaError(u"no H.264 encoder"_s);
        m_encoder.reset(avcodec_alloc_context3(encoder));
        if (!m_encoder)
            return mediaError(u"no memory"_s);
        const int width = source->codecpar->width;
        const int height = source->codecpar->height;
        AVRational frameRate = av_guess_frame_rate(m_input, source, nullptr);
        const double framesPerSecond = frameRate.num > 0 && frameRate.den > 0
                                           ? av_q2d(frameRate)
                                           : VideoCompressor::fallbackFrameRate;
        // The same fallback as a fraction, 60/1, because the encoder, the stream and the frame
        // duration below need a rational rate.
        if (frameRate.num <= 0 || frameRate.den <= 0)
            frameRate = AVRational{static_cast<int>(VideoCompressor::fallbackFrameRate), 1};
        m_encoder->width = width;
        m_encoder->height = height;
        m_encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        // With the source's own time base, decoded times go to the encoder without conversion, and
        // uneven gaps between pictures survive.
        m_encoder->time_base = source->time_base;
        m_encoder->framerate = frameRate;
        m_encoder->sample_aspect_ratio = source->codecpar->sample_aspect_ratio;
        m_encoder->bit_rate = VideoCompressor::targetBitRate(width, height);
        // The average alone lets x264 spend far more on the first seconds than it saves later: a short
        // movie would come out larger than it went in. The ceiling holds every second to the target.
        m_encoder->rc_max_rate = m_encoder->bit_rate;
        // The buffer holds one second at the target rate, 4,147,200 bits for 1920 × 1080. The
        // field is an int while the rate has 64 bits, hence the clamp before the cast.
        m_encoder->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(m_encoder->bit_rate, INT_MAX));
        m_encoder->profile = FF_PROFILE_H264_HIGH;
        // The longest distance between key frames, in frames: 2 s at 29.97 frames a second is
        // 59.94, rounded to 60. A very slow rate such as 0.2 would round to 0, so the result is
        // held to at least 1.
        m_encoder->gop_size = std::max(1, static_cast<int>(std::lround(VideoCompressor::keyFrameSeconds * framesPerSecond)));
        // Players use these four tags to turn the samples back into colours; left unset, they
        // would have to guess.
        m_encoder->color_range = source->codecpar->color_range;
        m_encoder->colorspace = source->codecpar->color_space;
        m_encoder->color_primaries = source->codecpar->color_primaries;
        m_encoder->color_trc = source->codecpar->color_trc;
        // Such a container keeps the H.264 parameter sets once in its header instead of in the
        // stream. The encoder must know this before it is opened, since opening it produces them.
        if (m_output.context()->oformat->flags & AVFMT_GLOBALHEADER)
            m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The preset is an option of libx264 itself, so it goes to the private data, and it only
        // counts when set before the encoder is opened.
        av_opt_set(m_encoder->priv_data, "preset", "veryfast", 0);
        if (const int opened = avcodec_open2(m_encoder.get(), encoder, nullptr); opened < 0)
            return mediaError(u"can't open the H.264 encoder"_s, opened);
        // The length of one picture in encoder ticks: at 30 frames a second and a time base of
        // 1/600 it is 20.
        m_frameDuration = av_rescale_q(1, av_inv_q(frameRate), m_encoder->time_base);

        AVStream* video = m_output.addStream();
        if (!video)
            return mediaError(u"no memory"_s);
        // Has to follow avcodec_open2(), because the parameters include the header data the
        // encoder made while opening.
        if (const int copied = avcodec_parameters_from_context(video->codecpar, m_encoder.get()); copied < 0)
            return mediaError(u"can't describe the video"_s, copied);
        // Only a wish: the muxer may choose another time base when it writes the header, which is
        // why encode() and passThrough() rescale to the stream's value at that time.
        video->time_base = m_encoder->time_base;
        video->avg_frame_rate = frameRate;
        // A rotated recording keeps its rotation: the matrix travels, the pixels stay as they were.
        std::size_t matrixSize = 0;
        if (const std::uint8_t* matrix = av_stream_get_side_data(source, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize)) {
            std::uint8_t* copy = av_stream_new_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, matrixSize);
            if (!copy)
                return mediaError(u"no memory"_s);
            std::memcpy(copy, matrix, matrixSize);
        }
        // Streams start out as dropped (-1). Only the chosen video and the audio tracks get an
        // output index, so subtitles, data and further video streams are left behind.
        m_outputIndex.assign(m_input->nb_streams, -1);
        m_outputIndex[m_videoIndex] = video->index;

        for (unsigned i = 0; i < m_input->nb_streams; ++i) {
            const AVStream* stream = m_input->streams[i];
            if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
                continue;
            AVStream* audio = m_output.addStream();
            if (!audio)
                return mediaError(u"no memory"_s);
            if (const int copied = avcodec_parameters_copy(audio->codecpar, stream->codecpar); copied < 0)
                return mediaError(u"can't describe an audio track"_s, copied);
            // The tag belongs to the source's container. With 0 the muxer picks the one that MP4
            // uses for this codec.
            audio->codecpar->codec_tag = 0;
            audio->time_base = stream->time_base;
            m_outputIndex[i] = audio->index;
        }
        return Done{};
    }

    // Reads packets in file order until the end, sending video to the decoder and audio straight
    // to the output. Afterwards the decoder is flushed first and the encoder second, since the
    // decoder's last pictures still have to be encoded.
    Result<Done> pump()
    {
        Packet packet = makePacket();
        Frame frame = makeFrame();
        if (!packet || !frame)
            return mediaError(u"no memory"_s);
        while (true) {
            const int status = av_read_frame(m_input, packet.get());
            if (status == AVERROR_EOF)
                break;
            if (status < 0)
                return mediaError(u"can't read the source"_s, status);
            const int index = packet->stream_index;
            if (index == m_videoIndex) {
                const int sent = avcodec_send_packet(m_decoder.get(), packet.get());
                av_packet_unref(packet.get());
                // Invalid data reported here costs only this packet, and the work goes on with the
                // next one. The decoder is emptied after each packet, so it has room when the next
                // one is sent.
                if (sent < 0 && sent != AVERROR_INVALIDDATA)
                    return mediaError(u"can't decode the video"_s, sent);
                if (Result<Done> decoded = drainDecoder(frame.get()); !decoded)
                    return decoded;
            } else if (index >= 0 && index < static_cast<int>(m_outputIndex.size()) && m_outputIndex[index] >= 0) {
                if (Result<Done> copied = passThrough(packet.get()); !copied)
                    return copied;
            } else {
                av_packet_unref(packet.get());
            }
        }
        // A null packet marks the end of the input and makes the decoder hand out the pictures it
        // held back for reordering.
        if (const int status = avcodec_send_packet(m_decoder.get(), nullptr); status < 0)
            return mediaError(u"can't end the decoding"_s, status);
        if (Result<Done> decoded = drainDecoder(frame.get()); !decoded)
            return decoded;
        // Decoding can reach the end without a single picture; that is an error here, so no movie
        // with an empty video track is finished.
        if (!m_encodedAny)
            return mediaError(u"the video has no picture"_s);
        // A null frame ends the encoding and brings out the packets the encoder still holds for
        // look-ahead and reordering.
        return encode(nullptr);
    }

    Result<Done> passThrough(AVPacket* packet)
    {
        const AVStream* from = m_input->streams[packet->stream_index];
        AVStream* to = m_output.context()->streams[m_outputIndex[packet->stream_index]];
        av_packet_rescale_ts(packet, from->time_base, to->time_base);
        packet->stream_index = to->index;
        // The byte position refers to the source file and means nothing in the new one; -1 stands
        // for unknown.
        packet->pos = -1;
        return m_output.write(packet);
    }

    Result<Done> drainDecoder(AVFrame* frame)
    {
        while (true) {
            const int status = avcodec_receive_frame(m_decoder.get(), frame);
            // One packet may give no picture, one or several. Needing more input and having
            // reached the end both mean that nothing is left for now, so both count as success.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return Done{};
            if (status < 0)
                return mediaError(u"can't decode the video"_s, status);
            Result<Done> encoded = encodeFrame(frame);
            av_frame_unref(frame);
            if (!encoded)
                return encoded;
        }
    }

    // Gives each picture a strictly rising time before it is encoded. With a frame duration of 20,
    // the times 0, none, 20 become 0, 20, 21: the missing one is the last plus a duration, and the
    // third no longer rises, so it moves one tick past the second. A first picture without a time
    // starts at 0.
    Result<Done> encodeFrame(AVFrame* decoded)
    {
        std::int64_t pts = decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp
                                                                           : decoded->pts;
        if (pts == AV_NOPTS_VALUE)
            pts = m_lastPts ? *m_lastPts + std::max<std::int64_t>(1, m_frameDuration) : 0;
        if (m_lastPts && pts <= *m_lastPts)
            pts = *m_lastPts + 1;  // the encoder refuses times that do not rise
        m_lastPts = pts;

        AVFrame* input = decoded;
        // The encoder's format and size are fixed once it is open, so a picture in another pixel
        // format, or one whose size changes in mid-stream, is converted first.
        if (decoded->format != AV_PIX_FMT_YUV420P || decoded->width != m_encoder->width ||
            decoded->height != m_encoder->height) {
            if (Result<Done> converted = convert(decoded); !converted)
                return converted;
            input = m_converted.get();
        }
        input->pts = pts;
        // The decoder leaves the source's picture type on the frame, and libx264 would take it as
        // an order. Cleared, the encoder chooses its own key frames.
        input->pict_type = AV_PICTURE_TYPE_NONE;
        m_encodedAny = true;
        return encode(input);
    }

    Result<Done> convert(const AVFrame* decoded)
    {
        // sws_getCachedContext() either returns the context it was given or frees it and makes a
        // new one. Ownership is therefore released to it and taken back with the result; keeping
        // it here meanwhile would free it twice.
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), decoded->width, decoded->height,
                                            static_cast<AVPixelFormat>(decoded->format), m_encoder->width,
                                            m_encoder->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                            nullptr, nullptr));
        if (!m_scaler)
            return mediaError(u"can't convert the pictures"_s);
        if (!m_converted) {
            m_converted = makeFrame();
            if (!m_converted)
                return mediaError(u"no memory"_s);
            m_converted->format = AV_PIX_FMT_YUV420P;
            m_converted->width = m_encoder->width;
            m_converted->height = m_encoder->height;
            if (const int status = av_frame_get_buffer(m_converted.get(), 0); status < 0)
                return mediaError(u"no memory"_s, status);
        }
        // The encoder may still hold a reference to the previous picture's buffer. This swaps in a
        // new buffer in that case, so scaling doesn't paint over a picture that is waiting to be
        // encoded.
        if (const int status = av_frame_make_writable(m_converted.get()); status < 0)
            return mediaError(u"no memory"_s, status);
        sws_scale(m_scaler.get(), decoded->data, decoded->linesize, 0, decoded->height, m_converted->data,
                  m_converted->linesize);
        return Done{};
    }

    // Sends one picture, or null to end the stream, and then writes every packet that is ready.
    // Emptying the encoder each time leaves it room for the next picture.
    Result<Done> encode(AVFrame* frame)
    {
        if (const int status = avcodec_send_frame(m_encoder.get(), frame); status < 0)
            return mediaError(u"can't encode the video"_s, status);
        Packet packet = makePacket();
        if (!packet)
            return mediaError(u"no memory"_s);
        AVStream* video = m_output.context()->streams[m_outputIndex[m_videoIndex]];
        while (true) {
            const int status = avcodec_receive_packet(m_encoder.get(), packet.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return Done{};
            if (status < 0)
                return mediaError(u"can't encode the video"_s, status);
            // libx264 leaves the duration at 0, which cuts the last frame from the movie's length.
            if (packet->duration == 0)
                packet->duration = m_frameDuration;
            // The duration filled in above is in encoder ticks like the times, so it must be set
            // before this step converts them all to the output stream's unit.
            av_packet_rescale_ts(packet.get(), m_encoder->time_base, video->time_base);
            packet->stream_index = video->index;
            if (Result<Done> written = m_output.write(packet.get()); !written)
                return written;
        }
    }

    // The input and the output are borrowed: compressNow() owns both and keeps them until run()
    // has returned.
    AVFormatContext* m_input;
    int m_videoIndex;
    OutputFile& m_output;
    Codec m_decoder;
    Codec m_encoder;
    Scaler m_scaler;
    Frame m_converted;
    // Output stream index by input stream index, -1 for a stream that isn't carried over.
    std::vector<int> m_outputIndex;
    // In ticks of the encoder's time base. It can be 0 when a tick is longer than a picture, so
    // encodeFrame() advances by at least 1.
    std::int64_t m_frameDuration = 0;
    // The time last given to the encoder; empty until the first picture, which is why it isn't a
    // plain 0.
    std::optional<std::int64_t> m_lastPts;
    bool m_encodedAny = false;
};

// Puts the finished temporary file in the destination's place: replacing the file there, or taking a
// name that must still be free.
Result<Done> putInPlace(const QString& temporary, const QString& destination, bool destinationExisted)
{
    if (!destinationExisted)
        return moveExclusive(temporary, destination);
    return replaceFile(temporary, destination);
}

}  // namespace

std::int64_t VideoCompressor::targetBitRate(int width, int height)
{
    // The cast comes first so that the whole product is computed in 64 bits.
    return static_cast<std::int64_t>(width) * height * 2;
}

// For 1920 × 1080 the target is 4,147,200 and the limit 5,391,360 bits a second: with matching
// extensions a source at 5,000,000 stays and one at 6,000,000 is encoded again. Differing
// extensions lead to encoding at any rate.
bool VideoCompressor::isWorthReencoding(const QString& source, const QString& destination, int width, int height,
                                        double estimatedBitRate)
{
    return !sameExtension(source, destination) ||
           1.3 * static_cast<double>(targetBitRate(width, height)) < estimatedBitRate;
}

Result<Done> VideoCompressor::compressNow(const QString& source, const QString& destination,
                                          const OutputFile::WriteGate& gate)
{
    Result<InputFile> opened = openInput(source);
    if (!opened)
        return opened.error();
    AVFormatContext* input = opened.value().get();
    int videoIndex = -1;
    for (unsigned i = 0; i < input->nb_streams && videoIndex < 0; ++i) {
        const AVStream* stream = input->streams[i];
        // Cover art is stored as a video stream with a single picture. Skipping it makes an audio
        // file with a cover count as having no video, so it is left or copied.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            videoIndex = static_cast<int>(i);
    }
    if (videoIndex < 0)
        return leaveOrCopy(source, destination);
    const AVStream* video = input->streams[videoIndex];
    const int width = video->codecpar->width;
    const int height = video->codecpar->height;
    if (width <= 0 || height <= 0)
        return mediaError(u"the video has no size"_s);
    if (!isWorthReencoding(source, destination, width, height, estimatedBitRate(input, video, source)))
        return leaveOrCopy(source, destination);

    // In the destination's own folder, so that putting it in place stays within one folder; the
    // UUID keeps parallel runs apart.
    const QString temporary = QFileInfo(destination).absolutePath() + u"/."_s +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".mp4"_s;
    Result<std::unique_ptr<OutputFile>> output = OutputFile::create(temporary, "mp4", gate);
    if (!output)
        return output.error();
    Reencoder reencoder(input, videoIndex, *output.value());
    if (Result<Done> written = reencoder.run(); !written)
        return written;  // dropping the output deletes the temporary file
    // The output is let go before its size is read and the file is moved.
    output.value().reset();
    // Not smaller than what it replaces: the source stands, as if it had been small enough already.
    if (sameExtension(source, destination) && QFileInfo(temporary).size() >= QFileInfo(source).size()) {
        removeFile(temporary);
        return leaveOrCopy(source, destination);
    }
    // Asked only now, after the long encoding, so that it reflects the present state. If a file
    // appears after this check, the exclusive move fails instead of overwriting it.
    const bool destinationExisted = QFileInfo::exists(destination);
    Result<Done> placed = putInPlace(temporary, destination, destinationExisted);
    if (!placed)
        removeFile(temporary);
    return placed;
}

QCoro::Task<Result<Done>> VideoCompressor::compress(QString source, QString destination, OutputFile::WriteGate gate)
{
    // The lambda can capture by reference because the parameters were taken by value: they live in
    // the coroutine's frame, which lasts until the awaited work is done.
    co_return co_await onOwnThread<Result<Done>>(
        [&] {
            Result<Done> compressed = compressNow(source, destination, gate);
            // The encoder's threads left their freed pictures in malloc's arenas: back to the system.
            malloc_trim(0);
            return compressed;
        },
        u"app.corvane.compress"_s);
}

}  // namespace corvane
