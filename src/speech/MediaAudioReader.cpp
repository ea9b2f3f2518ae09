/*
 * Decodes the audio streams of a media file with FFmpeg and sums them into one buffer of 16-bit
 * little-endian mono samples. read() opens the file, makes a StreamDecoder for each audio stream,
 * hands out packets by stream index and at the end flushes each decoder with a null packet. The
 * decoders resample their frames to float and add them to one shared Mix, at positions counted
 * from the start of the file. Damaged packets and frames are skipped, while a failure in opening,
 * reading or resampling ends the whole read.
 */
#include "speech/MediaAudioReader.h"

#include "audio/MediaInput.h"

#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <cmath>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Containers a recording or an imported video comes in.
constexpr const char* allowedFormats = "mov,matroska,webm,wav,w64,mp3,ogg,flac,aac,avi,mpegts,caf,aiff,m4v,asf";

// FFmpeg's free functions take the address of a pointer and set it to null. In these deleters that
// is the parameter, a copy, which suits unique_ptr.
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ResamplerFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

QString libraryError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

Error failure(const QString& detail)
{
    return Error{ErrorCode::Invalid, u"áudio da mídia: "_s + detail};
}

// The 16-bit output every stream is added into as it decodes, so no stream is ever held whole.
class Mix {
public:
    Mix(std::size_t maximumSamples, std::size_t expectedSamples) : m_maximumSamples(maximumSamples)
    {
        // Two bytes per sample. The limit caps the reservation, so a huge duration stated by the
        // file does not reserve more than the limit allows.
        m_pcm.reserve(static_cast<qsizetype>(std::min(expectedSamples, maximumSamples)) * 2);
    }

    // Adds samples that begin at sample position at; what lies beyond the limit is left out.
    void add(std::size_t at, const float* samples, std::size_t count)
    {
        if (at >= m_maximumSamples)
            return;
        // at is below the maximum here, so the subtraction cannot wrap. With a maximum of 1000,
        // 300 samples at 900 are cut to 100.
        count = std::min(count, m_maximumSamples - at);
        const std::size_t end = at + count;
        // The loop below adds to what is already there, and resize() leaves new bytes
        // uninitialised, so they are zeroed first. With m_length at 100, 50 samples at 150 grow
        // the buffer to 200 samples: 100 to 199 are zeroed, then 150 to 199 are added to.
        if (end > m_length) {
            m_pcm.resize(static_cast<qsizetype>(end) * 2);
            std::memset(m_pcm.data() + m_length * 2, 0, (end - m_length) * 2);  // silence before a late stream
            m_length = end;
        }
        auto* out = reinterpret_cast<uchar*>(m_pcm.data()) + at * 2;
        for (std::size_t i = 0; i < count; ++i, out += 2) {
            // A NaN or infinite sample counts as silence, since lrint() has no defined result for
            // it.
            const float value = std::isfinite(samples[i]) ? std::clamp(samples[i], -1.0f, 1.0f) : 0.0f;
            // Two streams at 0.75 contribute 24575 each; their sum, 49150, is clamped to 32767
            // instead of wrapping to a negative value. The clamp applies at each addition, not
            // once at the end.
            const long sum = qFromLittleEndian<qint16>(out) + std::lrint(value * 32767.0f);
            qToLittleEndian<qint16>(static_cast<qint16>(std::clamp(sum, -32767L, 32767L)), out);
        }
    }

    // Moves the samples out but leaves m_length as it is, so nothing may be added afterwards.
    [[nodiscard]] QByteArray take() { return std::move(m_pcm); }

private:
    std::size_t m_maximumSamples;
    std::size_t m_length = 0;
    QByteArray m_pcm;
};

// One audio stream on its way to 16 kHz mono, added into the mix where the stream begins.
class StreamDecoder {
public:
    // fileStart: when the file's earliest stream begins, in seconds; each stream is placed relative to it.
    StreamDecoder(AVStream* stream, std::unique_ptr<AVCodecContext, CodecFreer> codec, double fileStart,
                  std::size_t maximumSamples, Mix& mix)
        : m_stream(stream), m_codec(std::move(codec)), m_fileStart(fileStart), m_maximumSamples(maximumSamples), m_mix(mix)
    {
    }
    // A channel layout can own an allocated channel map, and it is a plain C struct, so it has to
    // be released by hand.
    ~StreamDecoder() { av_channel_layout_uninit(&m_inputLayout); }
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;
    // Feeds one packet (null flushes the decoder and the resampler); an error ends the whole read.
    [[nodiscard]] std::optional<Error> decode(const AVPacket* packet)
    {
        const int sent = avcodec_send_packet(m_codec.get(), packet);
        // A damaged packet is skipped, as players do; the rest of the stream still counts.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
            return packet ? std::nullopt : std::optional(failure(libraryError(sent)));
        // Reads until the decoder asks for more input, because one packet can give several frames
        // and unread frames can make the decoder refuse the next packet.
        for (;;) {
            const int received = avcodec_receive_frame(m_codec.get(), m_frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                break;
            if (received < 0)
                break;  // a frame that does not decode is dropped
            std::optional<Error> error = resample(m_frame.get());
            av_frame_unref(m_frame.get());
            if (error)
                return error;
        }
        // Comes after the decoder's last frames have gone through the resampler, which still holds
        // back a few samples. Without any decoded frame there is no resampler to empty.
        if (!packet && m_resampler)
            return drainResampler();
        return std::nullopt;
    }

private:
    std::optional<Error> resample(const AVFrame* frame)
    {
        if (frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0 || frame->nb_samples <= 0)
            return std::nullopt;
        // The format can change within a stream. The old resampler is emptied before it is
        // replaced, so its tail lands ahead of the new audio.
        if (!m_resampler || frame->sample_rate != m_inputRate || frame->format != m_inputFormat ||
            av_channel_layout_compare(&frame->ch_layout, &m_inputLayout) != 0) {
            if (m_resampler)
                if (std::optional<Error> error = drainResampler())
                    return error;
            if (std::optional<Error> error = makeResampler(frame))
                return error;
        }
        // The first usable frame alone fixes the stream's place; later ones follow by sample
        // count, so a gap in their timestamps adds no silence.
        if (!m_started) {
            m_started = true;
            const int64_t pts = frame->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE && pts > 0) {
                // Timestamps count in the stream's own time base. A first frame at 1.5 s in a file
                // that begins at 1.0 s gives 0.5 s, an offset of 8000 samples at 16 kHz. A missing
                // timestamp, or one not after the file's start, leaves the offset at 0.
                const double seconds = pts * av_q2d(m_stream->time_base) - m_fileStart;
                if (seconds > 0 && std::isfinite(seconds))
                    m_offset = static_cast<std::size_t>(std::llround(seconds * MediaAudioReader::sampleRate));
            }
            if (m_offset > m_maximumSamples)
                return failure(u"a mídia é longa demais"_s);
        }
        // An upper bound that includes samples buffered by earlier calls, so the output has room
        // for those too.
        const int capacity = swr_get_out_samples(m_resampler.get(), frame->nb_samples);
        // extended_data reaches the planes of every channel, where data stops at eight.
        return convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, capacity);
    }

    std::optional<Error> makeResampler(const AVFrame* frame)
    {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        SwrContext* context = nullptr;
        // The 5.1 signature takes the input layout as non-const; it only reads it.
        int status = swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_FLT, MediaAudioReader::sampleRate,
                                         const_cast<AVChannelLayout*>(&frame->ch_layout), static_cast<AVSampleFormat>(frame->format),
                                         frame->sample_rate, 0, nullptr);
        // Owned before the status is looked at, so a context that fails to initialise is still
        // freed.
        m_resampler.reset(context);
        if (status >= 0)
            status = swr_init(context);
        if (status < 0)
            return failure(u"conversão de áudio: "_s + libraryError(status));
        // Remembered for the comparison in resample(). The layout is copied because decode()
        // releases the frame after each use.
        m_inputRate = frame->sample_rate;
        m_inputFormat = frame->format;
        av_channel_layout_uninit(&m_inputLayout);
        av_channel_layout_copy(&m_inputLayout, &frame->ch_layout);
        return std::nullopt;
    }

    std::optional<Error> drainResampler()
    {
        // No new input: this asks how many samples are still held inside, and convert() with a
        // null input fetches them.
        const int capacity = swr_get_out_samples(m_resampler.get(), 0);
        return capacity > 0 ? convert(nullptr, 0, capacity) : std::nullopt;
    }

    std::optional<Error> convert(const uint8_t** input, int count, int capacity)
    {
        if (capacity <= 0)
            return std::nullopt;
        // capacity may exceed what is really produced, so the test allows 32768 samples over the
        // limit, about 2 s at 16 kHz. Within that margin Mix cuts the excess off; beyond it the
        // read fails, before the scratch buffer grows.
        if (m_offset + m_written + static_cast<std::size_t>(capacity) > m_maximumSamples + 32 * 1024)
            return failure(u"a mídia é longa demais"_s);
        m_scratch.resize(static_cast<std::size_t>(capacity));  // one frame's worth, reused
        auto* output = reinterpret_cast<uint8_t*>(m_scratch.data());
        const int produced = swr_convert(m_resampler.get(), &output, capacity, input, count);
        if (produced < 0)
            return failure(u"conversão de áudio: "_s + libraryError(produced));
        m_mix.add(m_offset + m_written, m_scratch.data(), static_cast<std::size_t>(produced));
        // Counts samples the mix left out as well, so the length test above sees the stream's real
        // length.
        m_written += static_cast<std::size_t>(produced);
        return std::nullopt;
    }

    // Belongs to the format context, which has to outlive the decoder.
    AVStream* m_stream;
    std::unique_ptr<AVCodecContext, CodecFreer> m_codec;
    double m_fileStart;
    std::unique_ptr<SwrContext, ResamplerFreer> m_resampler;
    std::unique_ptr<AVFrame, FrameFreer> m_frame{av_frame_alloc()};
    AVChannelLayout m_inputLayout{};
    int m_inputRate = 0;
    int m_inputFormat = -1;
    std::size_t m_maximumSamples;
    std::size_t m_offset = 0;
    bool m_started = false;
    std::size_t m_written = 0;  // samples added to the mix so far
    std::vector<float> m_scratch;
    Mix& m_mix;
};

}  // namespace

Result<QByteArray> MediaAudioReader::read(const QString& path, Limits limits)
{
    auto opened = openMediaInput(path, allowedFormats);
    if (const auto* failed = std::get_if<MediaInputFailure>(&opened)) {
        if (failed->step == MediaInputFailure::Step::Refused)
            return failure(failed->detail);
        const bool opening = failed->step == MediaInputFailure::Step::Open;
        return failure((opening ? u"não abriu: "_s : u"sem informação dos fluxos: "_s) + libraryError(failed->status));
    }
    MediaInput format = std::get<MediaInput>(std::move(opened));

    const std::size_t maximumSamples = static_cast<std::size_t>(limits.maximumSeconds * sampleRate);
    // Refuses a long file before decoding anything. One that states no duration, or too short a
    // one, is still stopped by the length test in convert().
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0 &&
        static_cast<double>(format->duration) / AV_TIME_BASE > limits.maximumSeconds)
        return failure(u"a mídia é longa demais"_s);

    // Room for the whole output up front, so it is not copied as it grows.
    const std::size_t expectedSamples =
        format->duration != AV_NOPTS_VALUE && format->duration > 0
            ? static_cast<std::size_t>(static_cast<double>(format->duration) / AV_TIME_BASE * sampleRate) + sampleRate
            : 0;
    // A stated 10 s reserves 11 s, 176000 samples or 352000 bytes at 16 kHz, unless the limit is
    // lower.
    Mix mix(maximumSamples, expectedSamples);
    const double fileStart = format->start_time != AV_NOPTS_VALUE && format->start_time > 0
                                 ? static_cast<double>(format->start_time) / AV_TIME_BASE
                                 : 0.0;
    // Declared after format and mix, to which the decoders hold a pointer and a reference, so the
    // decoders are destroyed first.
    std::vector<std::unique_ptr<StreamDecoder>> decoders;
    // Streams other than audio keep a null entry, and their packets are dropped in the loop below.
    std::vector<StreamDecoder*> byIndex(format->nb_streams, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        // Tested before a decoder is opened, so the number of open decoders never passes the
        // limit.
        if (static_cast<int>(decoders.size()) >= limits.maximumAudioStreams)
            return failure(u"fluxos de áudio demais"_s);
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec)
            return failure(u"sem decodificador para o fluxo %1"_s.arg(i));
        std::unique_ptr<AVCodecContext, CodecFreer> context(avcodec_alloc_context3(codec));
        if (!context)
            return failure(u"sem memória"_s);
        int status = avcodec_parameters_to_context(context.get(), stream->codecpar);
        if (status >= 0)
            status = avcodec_open2(context.get(), codec, nullptr);
        if (status < 0)
            return failure(u"decodificador do fluxo %1: "_s.arg(i) + libraryError(status));
        decoders.push_back(std::make_unique<StreamDecoder>(stream, std::move(context), fileStart, maximumSamples, mix));
        byIndex[i] = decoders.back().get();
    }
    // A file without audio is no failure; the caller gets an empty result.
    if (decoders.empty())
        return QByteArray();

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    for (;;) {
        const int status = av_read_frame(format.get(), packet.get());
        if (status == AVERROR_EOF)
            break;
        if (status < 0)
            return failure(u"leitura: "_s + libraryError(status));
        // Some containers reveal further streams while they are read, so an index can lie past the
        // table built above; such packets are skipped.
        StreamDecoder* decoder = packet->stream_index >= 0 && packet->stream_index < static_cast<int>(byIndex.size())
                                     ? byIndex[packet->stream_index]
                                     : nullptr;
        std::optional<Error> error = decoder ? decoder->decode(packet.get()) : std::nullopt;
        // The same packet is used for each read, and av_read_frame() does not release its previous
        // contents.
        av_packet_unref(packet.get());
        if (error)
            return *error;
    }
    // Decoders and resamplers hold back their last samples until a null packet arrives; without
    // this pass the end of each stream could be lost.
    for (const auto& decoder : decoders)
        if (std::optional<Error> error = decoder->decode(nullptr))
            return *error;

    // Every stream was summed where it begins, as a mixer plays them together.
    return mix.take();
}

}  // namespace corvane
