#include "capture/RecordingPartWriter.h"

#include "audio/RecordingTimeline.h"
#include "audio/SerialQueue.h"
#include "audio/TrackFile.h"
#include "foundation/Clock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {

using namespace media;

namespace {

constexpr AVRational videoTimeBase{1, 90000};
// The x264 ceiling at 1920 × 1080; other sizes get it in proportion to their pixels.
constexpr double fullHdCeiling = 3'500'000.0;
// How far one source may lag the others before the mix pads it with silence.
constexpr std::int64_t mixSlack = RecordingPartWriter::sampleRate / 2;

}  // namespace

struct RecordingPartWriter::Encoders {
    std::unique_ptr<OutputFile> output;
    Codec video;
    AVStream* videoStream = nullptr;
    std::int64_t framePeriod = 0;  // in videoTimeBase
    std::int64_t lastVideoPts = AV_NOPTS_VALUE;
    Codec audio;
    AVStream* audioStream = nullptr;
    std::vector<float> pendingAudio;  // interleaved stereo not yet in an AAC frame
    std::int64_t audioPts = 0;        // samples
    std::optional<Error> error;
    bool reported = false;

    Result<Done> drain(AVCodecContext* codec, AVStream* stream)
    {
        Packet packet = makePacket();
        if (!packet)
            return mediaError(u"no memory"_s);
        while (true) {
            const int status = avcodec_receive_packet(codec, packet.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return Done{};
            if (status < 0)
                return mediaError(u"can't encode"_s, status);
            // libx264 leaves the duration at 0, which cuts the last frame from the part's length.
            if (packet->duration == 0 && codec == video.get())
                packet->duration = framePeriod;
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (Result<Done> written = output->write(packet.get()); !written)
                return written;
        }
    }

    Result<Done> encodeVideo(AVFrame* picture)
    {
        if (const int status = avcodec_send_frame(video.get(), picture); status < 0)
            return mediaError(u"can't encode the video"_s, status);
        return drain(video.get(), videoStream);
    }

    // Encodes whole AAC frames from pendingAudio; with last, also the rest.
    Result<Done> encodeAudio(bool last)
    {
        const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
        const bool smallLastFrame = audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
        std::size_t offset = 0;
        while (true) {
            const auto available = static_cast<int>((pendingAudio.size() - offset) / channelCount);
            if (available == 0 || (available < frameSize && !last))
                break;
            const int count = std::min(available, frameSize);
            Frame frame = makeFrame();
            if (!frame)
                return mediaError(u"no memory"_s);
            frame->format = audio->sample_fmt;
            frame->sample_rate = sampleRate;
            frame->nb_samples = count < frameSize && !smallLastFrame ? frameSize : count;
            av_channel_layout_copy(&frame->ch_layout, &audio->ch_layout);
            if (const int status = av_frame_get_buffer(frame.get(), 0); status < 0)
                return mediaError(u"no memory"_s, status);
            auto* left = reinterpret_cast<float*>(frame->data[0]);
            auto* right = reinterpret_cast<float*>(frame->data[1]);
            for (int i = 0; i < frame->nb_samples; ++i) {
                const bool present = i < count;
                left[i] = present ? pendingAudio[offset + static_cast<std::size_t>(i) * 2] : 0.0f;
                right[i] = present ? pendingAudio[offset + static_cast<std::size_t>(i) * 2 + 1] : 0.0f;
            }
            offset += static_cast<std::size_t>(count) * channelCount;
            frame->pts = audioPts;
            audioPts += frame->nb_samples;
            if (const int status = avcodec_send_frame(audio.get(), frame.get()); status < 0)
                return mediaError(u"can't encode the sound"_s, status);
            if (Result<Done> drained = drain(audio.get(), audioStream); !drained)
                return drained;
        }
        pendingAudio.erase(pendingAudio.begin(), pendingAudio.begin() + static_cast<std::ptrdiff_t>(offset));
        return Done{};
    }
};

// Sums the sources' sound as it arrives and passes each mixed stretch on.
struct RecordingPartWriter::Mixer {
    struct Source {
        std::int64_t position = 0;   // frames received, counted from the part's start
        std::vector<float> samples;  // interleaved frames from `emitted` up to `position`
    };

    std::mutex mutex;
    std::vector<Source> sources;
    std::int64_t emitted = 0;
    std::optional<std::int64_t> end;  // once set, nothing more is taken
    std::function<void(std::vector<float>)> output;
    // Frames up to now: sound stamped ahead of it waits, so a part never runs past its end.
    std::function<std::int64_t()> now;

    int add()
    {
        const std::lock_guard lock(mutex);
        sources.push_back(Source{emitted, {}});
        return static_cast<int>(sources.size()) - 1;
    }

    void write(int index, const std::int16_t* data, std::int64_t frames)
    {
        const std::lock_guard lock(mutex);
        if (end)
            return;
        Source& source = sources[static_cast<std::size_t>(index)];
        // What falls before the mixed end was padded already.
        const std::int64_t skip = std::clamp<std::int64_t>(emitted - source.position, 0, frames);
        for (std::int64_t i = skip * channelCount; i < frames * channelCount; ++i)
            source.samples.push_back(static_cast<float>(data[i]) / 32768.0f);
        source.position = std::max(source.position, emitted) + (frames - skip);
        std::int64_t lowest = source.position;
        std::int64_t highest = source.position;
        for (const Source& other : sources) {
            lowest = std::min(lowest, other.position);
            highest = std::max(highest, other.position);
        }
        const std::int64_t ready = std::max(lowest, highest - mixSlack);
        emitUpTo(now ? std::min(ready, now()) : ready);
    }

    void finish(std::int64_t frames)
    {
        const std::lock_guard lock(mutex);
        if (end)
            return;
        emitUpTo(frames);
        end = frames;
    }

    // Under mutex.
    void emitUpTo(std::int64_t target)
    {
        if (target <= emitted)
            return;
        const auto count = static_cast<std::size_t>(target - emitted) * channelCount;
        std::vector<float> mixed(count, 0.0f);
        for (Source& source : sources) {
            const std::size_t taken = std::min(count, source.samples.size());
            for (std::size_t i = 0; i < taken; ++i)
                mixed[i] += source.samples[i];
            source.samples.erase(source.samples.begin(), source.samples.begin() + static_cast<std::ptrdiff_t>(taken));
            source.position = std::max(source.position, target);
        }
        for (float& sample : mixed)
            sample = std::clamp(sample, -1.0f, 1.0f);
        emitted = target;
        if (output)
            output(std::move(mixed));
    }
};

class RecordingPartWriter::Input final : public TrackFile {
public:
    Input(std::shared_ptr<Mixer> mixer, int index) : m_mixer(std::move(mixer)), m_index(index) {}
    int write(const void* samples, std::int64_t frameCount) override
    {
        m_mixer->write(m_index, static_cast<const std::int16_t*>(samples), frameCount);
        return 0;
    }

private:
    std::shared_ptr<Mixer> m_mixer;
    int m_index;
};

Result<std::unique_ptr<RecordingPartWriter>> RecordingPartWriter::create(const QString& path,
                                                                         const Settings& settings,
                                                                         std::shared_ptr<RecordingTimeline> timeline,
                                                                         Clock& clock, OutputFile::WriteGate gate)
{
    auto encoders = std::make_unique<Encoders>();
    // In fragments: a part cut off by a full disk or a crash still plays up to its last whole fragment.
    Result<std::unique_ptr<OutputFile>> output =
        OutputFile::create(path, "mp4", std::move(gate), OutputFile::Layout::Fragments);
    if (!output)
        return output.error();
    encoders->output = std::move(output).value();
    // Each packet goes to the disk as it is made: a crash loses little, and a failing disk shows at once.
    encoders->output->context()->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    const bool globalHeader = encoders->output->context()->oformat->flags & AVFMT_GLOBALHEADER;

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264)
        return mediaError(u"no H.264 encoder"_s);
    encoders->video.reset(avcodec_alloc_context3(h264));
    AVCodecContext* video = encoders->video.get();
    if (!video)
        return mediaError(u"no memory"_s);
    video->width = settings.size.width();
    video->height = settings.size.height();
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = videoTimeBase;
    video->framerate = AVRational{settings.framesPerSecond, 1};
    video->gop_size = settings.framesPerSecond * 2;
    const double pixels = static_cast<double>(settings.size.width()) * settings.size.height();
    video->rc_max_rate = static_cast<std::int64_t>(fullHdCeiling * pixels / (1920.0 * 1080.0));
    video->rc_buffer_size = static_cast<int>(video->rc_max_rate);
    if (globalHeader)
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(video->priv_data, "preset", "veryfast", 0);
    av_opt_set(video->priv_data, "tune", "zerolatency", 0);
    av_opt_set_double(video->priv_data, "crf", 23, 0);
    // The diamond search and one sub-pixel pass find the same moves on screen content (text and windows
    // that scroll and slide by whole pixels) at three quarters of the work; the rate factor holds the
    // quality where a move is found less well, at a few more bits.
    av_opt_set(video->priv_data, "x264-params", "me=dia:subme=1", 0);
    // x264 would cut each picture into a slice per core and half as many again, each woken for every
    // picture at more cost than its share of the work: two threads keep up with 1080p at 30 pictures a
    // second, and larger pictures get more in proportion.
    video->thread_count = std::max(2, static_cast<int>(std::ceil(2.0 * pixels / (1920.0 * 1080.0))));
    if (const int status = avcodec_open2(video, h264, nullptr); status < 0)
        return mediaError(u"can't open the H.264 encoder"_s, status);
    encoders->framePeriod = av_rescale_q(1, AVRational{1, settings.framesPerSecond}, videoTimeBase);
    encoders->videoStream = encoders->output->addStream();
    if (!encoders->videoStream)
        return mediaError(u"no memory"_s);
    if (const int status = avcodec_parameters_from_context(encoders->videoStream->codecpar, video); status < 0)
        return mediaError(u"can't describe the video"_s, status);
    encoders->videoStream->time_base = videoTimeBase;
    encoders->videoStream->avg_frame_rate = video->framerate;

    if (settings.hasAudio) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac)
            return mediaError(u"no AAC encoder"_s);
        encoders->audio.reset(avcodec_alloc_context3(aac));
        AVCodecContext* audio = encoders->audio.get();
        if (!audio)
            return mediaError(u"no memory"_s);
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = sampleRate;
        av_channel_layout_default(&audio->ch_layout, channelCount);
        audio->bit_rate = 128'000;
        audio->time_base = AVRational{1, sampleRate};
        // The cheaper quantizer search holds up at 128 kb/s and takes under half the default's time,
        // which the live encoders need beside the picture's.
        av_opt_set(audio->priv_data, "aac_coder", "fast", 0);
        if (globalHeader)
            audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (const int status = avcodec_open2(audio, aac, nullptr); status < 0)
            return mediaError(u"can't open the AAC encoder"_s, status);
        encoders->audioStream = encoders->output->addStream();
        if (!encoders->audioStream)
            return mediaError(u"no memory"_s);
        if (const int status = avcodec_parameters_from_context(encoders->audioStream->codecpar, audio); status < 0)
            return mediaError(u"can't describe the sound"_s, status);
        encoders->audioStream->time_base = audio->time_base;
    }
    if (Result<Done> header = encoders->output->writeHeader(); !header)
        return header.error();
    auto writer = std::unique_ptr<RecordingPartWriter>(new RecordingPartWriter(timeline, std::move(encoders)));
    writer->m_mixer->now = [timeline, &clock] {
        const std::uint64_t offset = timeline->offset(clock.uptimeNanoseconds()).value_or(0);
        return static_cast<std::int64_t>(static_cast<double>(offset) / 1e9 * sampleRate);
    };
    return writer;
}

RecordingPartWriter::RecordingPartWriter(std::shared_ptr<RecordingTimeline> timeline, std::unique_ptr<Encoders> encoders)
    : m_timeline(std::move(timeline)), m_encoders(std::move(encoders)), m_mixer(std::make_shared<Mixer>()),
      m_queue(std::make_unique<SerialQueue>(u"app.corvane.recording.part"_s))
{
    if (m_encoders->audio) {
        m_mixer->output = [this](std::vector<float> mixed) {
            m_queue->post([this, mixed = std::move(mixed)] {
                if (m_encoders->error)
                    return;
                m_encoders->pendingAudio.insert(m_encoders->pendingAudio.end(), mixed.begin(), mixed.end());
                if (Result<Done> encoded = m_encoders->encodeAudio(false); !encoded)
                    fail(encoded.error());
            });
        };
    }
}

RecordingPartWriter::~RecordingPartWriter()
{
    m_mixer->finish(0);  // a source still holding an input writes nowhere from now on
    m_queue.reset();
}

std::unique_ptr<TrackFile> RecordingPartWriter::makeAudioInput()
{
    return std::make_unique<Input>(m_mixer, m_mixer->add());
}

void RecordingPartWriter::appendVideo(Frame picture, std::uint64_t capturedAt)
{
    const std::optional<std::uint64_t> offset = m_timeline->offset(capturedAt);
    if (!offset || !picture || m_queuedFrames.load() >= maximumQueuedFrames) {
        ++m_framesDropped;
        return;
    }
    ++m_queuedFrames;
    picture->pts = av_rescale_q(static_cast<std::int64_t>(*offset), AVRational{1, 1'000'000'000}, videoTimeBase);
    m_queue->post([this, frame = std::make_shared<Frame>(std::move(picture))] {
        --m_queuedFrames;
        Encoders& encoders = *m_encoders;
        if (encoders.error)
            return;
        AVFrame* picture = frame->get();
        if (encoders.lastVideoPts != AV_NOPTS_VALUE && picture->pts <= encoders.lastVideoPts) {
            ++m_framesDropped;
            return;
        }
        encoders.lastVideoPts = picture->pts;
        if (Result<Done> encoded = encoders.encodeVideo(picture); !encoded) {
            fail(encoded.error());
            return;
        }
        ++m_framesWritten;
    });
}

void RecordingPartWriter::fail(const Error& error)
{
    if (!m_encoders->error)
        m_encoders->error = error;
    if (!std::exchange(m_encoders->reported, true) && onFailure)
        onFailure(error);
}

Result<Done> RecordingPartWriter::finish(std::uint64_t endedAt)
{
    const std::uint64_t length = m_timeline->offset(endedAt).value_or(0);
    m_mixer->finish(static_cast<std::int64_t>(static_cast<double>(length) / 1e9 * sampleRate));
    std::optional<Result<Done>> outcome;
    m_queue->post([this, &outcome] {
        Encoders& encoders = *m_encoders;
        if (!encoders.error) {
            Result<Done> done = encoders.encodeVideo(nullptr);
            if (done && encoders.audio) {
                done = encoders.encodeAudio(true);
                if (done) {
                    if (const int status = avcodec_send_frame(encoders.audio.get(), nullptr); status < 0)
                        done = mediaError(u"can't end the sound"_s, status);
                    else
                        done = encoders.drain(encoders.audio.get(), encoders.audioStream);
                }
            }
            if (done)
                done = encoders.output->finish();
            if (!done)
                encoders.error = done.error();
        }
        outcome = encoders.error ? Result<Done>(*encoders.error) : Result<Done>(Done{});
        encoders.output.reset();  // an unfinished part stays when it holds a whole fragment
    });
    m_queue->sync();
    return std::move(*outcome);
}

}  // namespace corvane
