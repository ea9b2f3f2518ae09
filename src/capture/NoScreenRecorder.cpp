#include "capture/NoScreenRecorder.h"

#include "audio/MicCapture.h"
#include "audio/RecordingTimeline.h"
#include "audio/SystemAudioCapture.h"
#include "audio/TrackFile.h"
#include "audio/TrackWriter.h"
#include "capture/CameraCapture.h"
#include "capture/CameraTrackWriter.h"
#include "capture/CaptureController.h"
#include "capture/MediaToolkit.h"
#include "capture/RecordingFolder.h"
#include "foundation/FileMoves.h"
#include "foundation/FileWrites.h"
#include "foundation/Log.h"
#include "foundation/OnOwnThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <unistd.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// One of our own WAV tracks, read block by block from after its header.
struct TrackReader {
    QFile file;
    int channels = 0;
    std::int64_t framesLeft = 0;
    std::vector<std::int16_t> block;

    Result<Done> open(const QString& path)
    {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly))
            return Error{ErrorCode::Storage, u"can't read "_s + path};
        const QByteArray header = file.read(44);
        if (header.size() < 44 || !header.startsWith("RIFF") || header.mid(8, 8) != "WAVEfmt " ||
            header.mid(36, 4) != "data")
            return Error{ErrorCode::Invalid, u"not a WAV track: "_s + path};
        const char* raw = header.constData();
        channels = qFromLittleEndian<quint16>(raw + 22);
        const auto rate = qFromLittleEndian<quint32>(raw + 24);
        const auto bits = qFromLittleEndian<quint16>(raw + 34);
        if ((channels != 1 && channels != 2) || rate != NoScreenRecorder::sampleRate || bits != 16)
            return Error{ErrorCode::Invalid, u"unexpected WAV format: "_s + path};
        // The header is trusted only as far as the file goes.
        const std::int64_t dataBytes = std::min<std::int64_t>(qFromLittleEndian<quint32>(raw + 40), file.size() - 44);
        framesLeft = dataBytes / (2 * channels);
        return Done{};
    }

    // Adds up to frames frames into the left and right mix.
    Result<Done> addInto(float* left, float* right, int frames)
    {
        const int count = static_cast<int>(std::min<std::int64_t>(frames, framesLeft));
        if (count <= 0)
            return Done{};
        block.resize(static_cast<std::size_t>(count) * channels);
        const auto bytes = static_cast<qint64>(block.size() * 2);
        if (file.read(reinterpret_cast<char*>(block.data()), bytes) != bytes)
            return Error{ErrorCode::Storage, u"can't read "_s + file.fileName()};
        framesLeft -= count;
        for (int i = 0; i < count; ++i) {
            const float l = qFromLittleEndian(block[static_cast<std::size_t>(i) * channels]) / 32768.0f;
            const float r =
                channels == 2 ? qFromLittleEndian(block[static_cast<std::size_t>(i) * 2 + 1]) / 32768.0f : l;
            left[i] += l;
            right[i] += r;
        }
        return Done{};
    }
};

// Hands frames from the thread that reads and mixes the tracks to the encoder's, and hands them back for
// reuse. A side that runs out sleeps until half the frames are waiting for it, so the two wake each other
// a few times a second instead of at every frame. Either side may stop it; a stopped queue wakes and turns
// away both.
class FrameQueue {
public:
    explicit FrameQueue(std::vector<media::Frame> frames) : m_batch(std::max<std::size_t>(frames.size() / 2, 1))
    {
        for (media::Frame& frame : frames)
            m_free.push_back(std::move(frame));
    }

    // The next frame to fill; none once stopped.
    media::Frame takeFree() { return take(m_free, m_freed); }
    // The next filled frame; none once the reader is done and all were taken, or stopped.
    media::Frame takeFilled() { return take(m_filled, m_added); }
    void giveFree(media::Frame frame) { give(m_free, m_freed, std::move(frame)); }
    void giveFilled(media::Frame frame) { give(m_filled, m_added, std::move(frame)); }
    // The reader's end: after the frames it gave, with its error if it failed.
    void end(std::optional<Error> error)
    {
        const std::lock_guard guard(m_lock);
        m_ended = true;
        m_error = std::move(error);
        m_added.notify_all();
    }
    void stop()
    {
        const std::lock_guard guard(m_lock);
        m_stopped = true;
        m_freed.notify_all();
        m_added.notify_all();
    }
    [[nodiscard]] std::optional<Error> error()
    {
        const std::lock_guard guard(m_lock);
        return m_error;
    }

private:
    media::Frame take(std::deque<media::Frame>& from, std::condition_variable& signal)
    {
        std::unique_lock guard(m_lock);
        if (from.empty())
            signal.wait(guard, [&] {
                return m_stopped || from.size() >= m_batch || (&from == &m_filled && m_ended);
            });
        if (m_stopped || from.empty())
            return {};
        media::Frame frame = std::move(from.front());
        from.pop_front();
        return frame;
    }
    void give(std::deque<media::Frame>& to, std::condition_variable& signal, media::Frame frame)
    {
        const std::lock_guard guard(m_lock);
        to.push_back(std::move(frame));
        if (to.size() == m_batch)
            signal.notify_one();
    }

    const std::size_t m_batch;
    std::mutex m_lock;
    std::condition_variable m_freed;
    std::condition_variable m_added;
    std::deque<media::Frame> m_free;
    std::deque<media::Frame> m_filled;
    bool m_ended = false;
    bool m_stopped = false;
    std::optional<Error> m_error;
};

Result<Done> drain(AVCodecContext* codec, AVStream* stream, media::OutputFile& output)
{
    media::Packet packet = media::makePacket();
    if (!packet)
        return media::mediaError(u"no memory"_s);
    while (true) {
        const int status = avcodec_receive_packet(codec, packet.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return Done{};
        if (status < 0)
            return media::mediaError(u"can't encode the sound"_s, status);
        av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (Result<Done> written = output.write(packet.get()); !written)
            return written;
    }
}

}  // namespace

NoScreenRecorder::NoScreenRecorder(AudioSystem& audio, CameraCapture* camera, Clock& clock, QObject* parent)
    : QObject(parent), m_audio(audio), m_camera(camera), m_clock(clock),
      m_folder(RecordingFolder::newPath()),
      m_mic(std::make_unique<MicCapture>(audio, clock)),
      m_system(std::make_unique<SystemAudioCapture>(audio, clock))
{
    // Nothing reads the standby's sound: its microphone only holds the device, and its system sound is
    // read in long pieces, so that it wakes little while the toolbar waits open.
    m_mic->holdsOnly = true;
    m_system->readInterval = standbyReadInterval;
    m_mic->onAudio = [shared = m_shared](const AudioBuffer& buffer, std::uint64_t capturedAt) {
        if (const std::shared_ptr<TrackWriter> writer = shared->sink(&Sinks::mic))
            writer->append(buffer, capturedAt);
    };
    m_system->onAudio = [shared = m_shared](const AudioBuffer& buffer, std::uint64_t capturedAt) {
        if (const std::shared_ptr<TrackWriter> writer = shared->sink(&Sinks::system))
            writer->append(buffer, capturedAt);
    };
}

NoScreenRecorder::~NoScreenRecorder()
{
    close();
}

bool NoScreenRecorder::isCapturing() const
{
    return m_mic->isCapturing() || m_system->isRunning();
}

int NoScreenRecorder::cameraFrameCount() const
{
    return m_cameraTrack ? m_cameraTrack->frameCount() : 0;
}

void NoScreenRecorder::sync(const Options& options)
{
    if (m_timeline || m_ended)
        return;
    m_options = options;
    if (options.microphone) {
        m_mic->setPreferredDeviceUID(options.microphoneUID);
        if (!m_micOpen)
            m_mic->start();
    } else if (m_micOpen) {
        m_mic->stop();
    }
    m_micOpen = options.microphone;
    if (!options.systemAudio)
        m_system->stop();
    else if (!m_system->isRunning())
        startSystemAudio();
    if (options.camera != m_cameraOpen && m_camera) {
        if (options.camera) {
            m_camera->setFrameHandler([shared = m_shared](const QVideoFrame& frame, std::uint64_t capturedAt) {
                if (const std::shared_ptr<CameraTrackWriter> writer = shared->sink(&Sinks::camera))
                    writer->append(frame, capturedAt);
            });
        } else {
            m_camera->setFrameHandler({});
        }
    }
    m_cameraOpen = options.camera;
}

void NoScreenRecorder::startSystemAudio()
{
    // In standby a failure only means no system sound yet; start() tries again and reports it.
    (void)m_system->start();
}

Result<Done> NoScreenRecorder::start()
{
    if (m_timeline || m_ended)
        return Error{ErrorCode::Invalid, u"the recorder records once"_s};
    if (Result<Done> created = RecordingFolder::create(m_folder); !created)
        return created.error();
    if (m_options.systemAudio && !m_system->isRunning()) {
        if (const auto failed = m_system->start()) {
            const auto* capture = std::get_if<SystemAudioCapture::CaptureError>(&*failed);
            return Error{ErrorCode::Invalid,
                         u"system sound: "_s + (capture ? capture->step : std::get<Error>(*failed).detail)};
        }
    }
    // The recording reads its sound, in the short pieces, so its stop has no long read to wait for. The
    // microphone's capture opens before its hold closes.
    m_mic->setHoldsOnly(false);
    m_system->setReadInterval(std::chrono::milliseconds::zero());
    m_timeline = std::make_shared<RecordingTimeline>(m_clock);
    if (m_options.microphone) {
        auto created = TrackWriter::create(m_folder + u"/mic.wav"_s, m_timeline, u"recording-mic"_s, sampleRate, 1);
        if (!created)
            return created.error();
        m_micTrack = std::move(created).value();
    }
    if (m_options.systemAudio) {
        auto created =
            TrackWriter::create(m_folder + u"/system.wav"_s, m_timeline, u"recording-system"_s, sampleRate, 2);
        if (!created)
            return created.error();
        m_systemTrack = std::move(created).value();
    }
    if (m_options.camera)
        m_cameraTrack = std::make_shared<CameraTrackWriter>(m_folder + u"/camera.mov"_s, m_timeline);
    const std::lock_guard lock(m_shared->lock);
    m_shared->sinks = {m_micTrack, m_systemTrack, m_cameraTrack};
    return Done{};
}

QString NoScreenRecorder::fileExtension() const
{
    return m_options.camera ? u"mp4"_s : u"m4a"_s;
}

QCoro::Task<Result<Done>> NoScreenRecorder::pause()
{
    QPointer guard(this);
    const Turns::Turn turn = co_await m_turns.take();
    if (guard && m_timeline)
        m_timeline->pause();
    co_return Done{};
}

QCoro::Task<Result<Done>> NoScreenRecorder::resume()
{
    QPointer guard(this);
    const Turns::Turn turn = co_await m_turns.take();
    if (guard && m_timeline)
        m_timeline->resume();
    co_return Done{};
}

void NoScreenRecorder::close()
{
    {
        const std::lock_guard lock(m_shared->lock);
        m_shared->sinks = {};
    }
    if (m_cameraOpen && m_camera)
        m_camera->setFrameHandler({});
    m_cameraOpen = false;
    if (!m_timeline) {
        // A standby's sound is nobody's: its close need not wait for the server's last long read.
        m_system->setReadInterval(std::chrono::milliseconds::zero());
    }
    m_mic->stop();
    m_micOpen = false;
    m_system->stop();
}

Error NoScreenRecorder::error(RecordingError error)
{
    return error == RecordingError::NothingRecorded
               ? Error{ErrorCode::NotFound, u"nothing was recorded"_s, 0, u"nothingRecorded"_s}
               : Error{ErrorCode::Invalid, u"can't export the recording"_s, 0, u"exportFailed"_s};
}

QCoro::Task<Result<QString>> NoScreenRecorder::stop(QString destination)
{
    QPointer guard(this);
    const Turns::Turn turn = co_await m_turns.take();
    if (!guard)
        co_return Error{ErrorCode::Cancelled, u"recorder gone"_s};
    // A stop that came in while another saved the recording gets that one's file.
    if (m_saved)
        co_return *m_saved;
    if (m_discarded)
        co_return Error{ErrorCode::Cancelled, u"the recording was discarded"_s};
    if (!m_ended) {
        close();
        m_ended = true;
        // A callback that copied a writer before close() may still append; finish() shuts it out, so the
        // files are complete before they are read.
        for (const std::shared_ptr<TrackWriter>& track : {m_micTrack, m_systemTrack}) {
            if (!track)
                continue;
            track->finish();
            if (track->duration() > 0)
                m_recordedAudio << (track == m_micTrack ? m_folder + u"/mic.wav"_s : m_folder + u"/system.wav"_s);
        }
        if (m_cameraTrack) {
            m_cameraTrack->finish();
            if (m_cameraTrack->frameCount() >= 1)
                m_recordedMovie = m_cameraTrack->path();
        }
        m_micTrack.reset();
        m_systemTrack.reset();
    }
    // A stop after one that failed tries again with the same tracks.
    const QStringList audio = m_recordedAudio;
    const QString movie = m_recordedMovie;
    if (audio.isEmpty() && movie.isEmpty()) {
        removeTree(m_folder);
        co_return error(RecordingError::NothingRecorded);
    }
    std::function<Result<QString>()> work = [scratch = m_folder, audio, movie, destination, date = now()] {
        return save(audio, movie, destination, date, scratch);
    };
    QCoro::Task<Result<QString>> exporting = onOwnThread<Result<QString>>(std::move(work));
    Result<QString> saved = co_await std::move(exporting);
    if (!guard)
        co_return saved;
    if (!saved) {
        // The tracks stay whole and playable where they are.
        Log::error(u"gravação sem tela: não deu pra salvar (%1); as faixas ficaram em %2"_s.arg(saved.error().detail,
                                                                                               m_folder));
        Error error = saved.error();
        error.detail += u" (the recording stays in "_s + m_folder + u')';
        co_return error;
    }
    removeTree(m_folder);
    m_saved = saved.value();
    co_return saved;
}

// Off the main thread: touches nothing of the recorder, which may be gone before it ends.
Result<QString> NoScreenRecorder::save(const QStringList& audio, const QString& movie, const QString& destination,
                                       const QDateTime& date, const QString& scratch)
{
    if (!movie.isEmpty()) {
        // The sound is mixed once into a scratch M4A, then copied beside the camera's picture.
        QString mixed;
        if (!audio.isEmpty()) {
            mixed = scratch + u"/mixed.m4a"_s;
            removeFile(mixed);  // left by an earlier failed stop
            if (Result<Done> exported = exportAudio(audio, mixed); !exported)
                return exported.error();
        }
        if (Result<Done> joined = remux(movie, mixed, destination); !joined)
            return joined.error();
        return destination;
    }
    // Without a camera picture a requested ".mp4" becomes a new "Recording <date>.m4a" beside it.
    if (QFileInfo(destination).suffix() != u"mp4"_s) {
        if (Result<Done> exported = exportAudio(audio, destination); !exported)
            return exported.error();
        return destination;
    }
    const QString folder = QFileInfo(destination).absolutePath();
    while (true) {
        const QString path = CaptureController::nextFileURL(folder, u"Recording"_s, u"m4a"_s, date);
        Result<Done> exported = exportAudio(audio, path);
        if (exported)
            return path;
        if (!QFileInfo::exists(path))
            return exported.error();
        // Taken between the choice and the creation: the next counter.
    }
}

QCoro::Task<> NoScreenRecorder::discard()
{
    QPointer guard(this);
    const Turns::Turn turn = co_await m_turns.take();
    if (!guard)
        co_return;
    close();
    m_ended = true;
    if (m_saved)
        co_return;  // the saved file is the user's now
    m_discarded = true;
    for (const std::shared_ptr<TrackWriter>& track : {m_micTrack, m_systemTrack})
        if (track)
            track->finish();
    m_micTrack.reset();
    m_systemTrack.reset();
    if (m_cameraTrack)
        m_cameraTrack->finish();
    removeTree(m_folder);
    co_return;
}

Result<Done> NoScreenRecorder::remux(const QString& movie, const QString& audio, const QString& destination)
{
    struct Source {
        media::InputFile input;
        int index = -1;
        AVStream* output = nullptr;
        media::Packet next = media::makePacket();
        bool ended = false;

        // Reads this source's next packet of its stream into next; ended when there is none.
        Result<Done> read()
        {
            while (true) {
                av_packet_unref(next.get());
                const int status = av_read_frame(input.get(), next.get());
                if (status == AVERROR_EOF) {
                    ended = true;
                    return Done{};
                }
                if (status < 0)
                    return media::mediaError(u"can't read a recorded track"_s, status);
                if (next->stream_index == index)
                    return Done{};
            }
        }
        [[nodiscard]] AVStream* stream() const { return input->streams[index]; }
    };
    std::vector<std::unique_ptr<Source>> sources;
    const auto add = [&](const QString& path, AVMediaType type) -> Result<Done> {
        Result<media::InputFile> opened = media::openInput(path);
        if (!opened)
            return opened.error();
        auto source = std::make_unique<Source>();
        source->input = std::move(opened).value();
        source->index = av_find_best_stream(source->input.get(), type, -1, -1, nullptr, 0);
        if (source->index < 0)
            return media::mediaError(u"no track in "_s + path, source->index);
        if (!source->next)
            return media::mediaError(u"no memory"_s);
        sources.push_back(std::move(source));
        return Done{};
    };
    if (Result<Done> added = add(movie, AVMEDIA_TYPE_VIDEO); !added)
        return added;
    if (!audio.isEmpty())
        if (Result<Done> added = add(audio, AVMEDIA_TYPE_AUDIO); !added)
            return added;

    auto output = media::OutputFile::create(destination, "mp4");
    if (!output)
        return output.error();
    media::OutputFile& file = *output.value();
    for (const auto& source : sources) {
        source->output = file.addStream();
        if (!source->output)
            return media::mediaError(u"no memory"_s);
        if (const int status = avcodec_parameters_copy(source->output->codecpar, source->stream()->codecpar);
            status < 0)
            return media::mediaError(u"can't describe a track"_s, status);
        source->output->codecpar->codec_tag = 0;
        source->output->time_base = source->stream()->time_base;
    }
    if (Result<Done> header = file.writeHeader(); !header)
        return header;
    // The movie is as big as the camera's track and finish() waits until it is on the disk: its pages
    // start going out while the rest is copied, so that wait is short. Only a hint; none if it can't.
    const int written = ::open(QFile::encodeName(destination).constData(), O_RDONLY | O_CLOEXEC);
    const auto closeWritten = qScopeGuard([written] {
        if (written >= 0)
            ::close(written);
    });
    constexpr std::int64_t writeBehind = 8 << 20;
    std::int64_t sinceKick = 0;
    for (const auto& source : sources)
        if (Result<Done> read = source->read(); !read)
            return read;
    while (true) {
        // The earliest waiting packet goes next, so the tracks stay interleaved.
        Source* earliest = nullptr;
        for (const auto& source : sources) {
            if (source->ended)
                continue;
            if (!earliest || av_compare_ts(source->next->dts, source->stream()->time_base, earliest->next->dts,
                                           earliest->stream()->time_base) < 0)
                earliest = source.get();
        }
        if (!earliest)
            break;
        av_packet_rescale_ts(earliest->next.get(), earliest->stream()->time_base, earliest->output->time_base);
        earliest->next->stream_index = earliest->output->index;
        earliest->next->pos = -1;
        sinceKick += earliest->next->size;
        if (Result<Done> copied = file.write(earliest->next.get()); !copied)
            return copied;
        if (sinceKick >= writeBehind && written >= 0) {
            sinceKick = 0;
            (void)sync_file_range(written, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        if (Result<Done> read = earliest->read(); !read)
            return read;
    }
    return file.finish();
}

Result<Done> NoScreenRecorder::exportAudio(const QStringList& tracks, const QString& destination)
{
    std::vector<std::unique_ptr<TrackReader>> readers;
    std::int64_t frames = 0;
    for (const QString& path : tracks) {
        auto reader = std::make_unique<TrackReader>();
        if (Result<Done> opened = reader->open(path); !opened)
            return opened;
        frames = std::max(frames, reader->framesLeft);
        readers.push_back(std::move(reader));
    }
    if (readers.empty())
        return error(RecordingError::NothingRecorded);

    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac)
        return error(RecordingError::ExportFailed);
    auto output = media::OutputFile::create(destination, "ipod");
    if (!output)
        return output.error();
    media::OutputFile& file = *output.value();
    media::Codec codec(avcodec_alloc_context3(aac));
    if (!codec)
        return media::mediaError(u"no memory"_s);
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = sampleRate;
    av_channel_layout_default(&codec->ch_layout, 2);
    codec->bit_rate = 128'000;
    codec->time_base = AVRational{1, sampleRate};
    // The cheaper quantizer search holds up at 128 kb/s and takes under half the default's time.
    av_opt_set(codec->priv_data, "aac_coder", "fast", 0);
    if (file.context()->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int status = avcodec_open2(codec.get(), aac, nullptr); status < 0)
        return media::mediaError(u"can't open the AAC encoder"_s, status);
    AVStream* stream = file.addStream();
    if (!stream)
        return media::mediaError(u"no memory"_s);
    if (const int status = avcodec_parameters_from_context(stream->codecpar, codec.get()); status < 0)
        return media::mediaError(u"can't describe the sound"_s, status);
    stream->time_base = codec->time_base;
    if (Result<Done> header = file.writeHeader(); !header)
        return header;

    const int frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;
    const bool smallLast = (codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    const auto makeFrame = [&](int samples) -> Result<media::Frame> {
        media::Frame frame = media::makeFrame();
        if (!frame)
            return media::mediaError(u"no memory"_s);
        frame->format = codec->sample_fmt;
        frame->sample_rate = sampleRate;
        frame->nb_samples = samples;
        if (const int status = av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout); status < 0)
            return media::mediaError(u"no memory"_s, status);
        if (const int status = av_frame_get_buffer(frame.get(), 0); status < 0)
            return media::mediaError(u"no memory"_s, status);
        return frame;
    };
    // A few frames go round between the reader and the encoder, so neither waits for the other's work.
    std::vector<media::Frame> pool;
    for (int i = 0; i < 32; ++i) {
        Result<media::Frame> made = makeFrame(frameSize);
        if (!made)
            return made.error();
        pool.push_back(std::move(made).value());
    }
    FrameQueue queue(std::move(pool));
    // Reading the tracks and mixing them run beside the encoder, which takes most of the time.
    std::jthread reader([&] {
        std::int64_t pts = 0;
        for (std::int64_t done = 0; done < frames; done += frameSize) {
            const int count = static_cast<int>(std::min<std::int64_t>(frameSize, frames - done));
            const int samples = smallLast ? count : frameSize;
            media::Frame frame;
            if (samples == frameSize) {
                frame = queue.takeFree();
                if (!frame)
                    return;
                // The encoder lets go of a frame's buffer once it has taken its samples; a copy if not.
                if (const int status = av_frame_make_writable(frame.get()); status < 0)
                    return queue.end(media::mediaError(u"no memory"_s, status));
            } else {
                Result<media::Frame> made = makeFrame(samples);
                if (!made)
                    return queue.end(made.error());
                frame = std::move(made).value();
            }
            auto* left = reinterpret_cast<float*>(frame->data[0]);
            auto* right = reinterpret_cast<float*>(frame->data[1]);
            std::fill_n(left, samples, 0.0f);
            std::fill_n(right, samples, 0.0f);
            for (const auto& track : readers)
                if (Result<Done> added = track->addInto(left, right, count); !added)
                    return queue.end(added.error());
            for (int i = 0; i < samples; ++i) {
                left[i] = std::clamp(left[i], -1.0f, 1.0f);
                right[i] = std::clamp(right[i], -1.0f, 1.0f);
            }
            frame->pts = pts;
            pts += count;
            queue.giveFilled(std::move(frame));
        }
        queue.end(std::nullopt);
    });
    // Whatever way this returns, the reader stops before the frames and tracks it uses go.
    const auto stopReader = qScopeGuard([&] {
        queue.stop();
        reader.join();
    });
    while (media::Frame frame = queue.takeFilled()) {
        if (const int status = avcodec_send_frame(codec.get(), frame.get()); status < 0)
            return media::mediaError(u"can't encode the sound"_s, status);
        if (Result<Done> drained = drain(codec.get(), stream, file); !drained)
            return drained;
        if (frame->nb_samples == frameSize)
            queue.giveFree(std::move(frame));
    }
    if (std::optional<Error> failed = queue.error())
        return *failed;
    if (const int status = avcodec_send_frame(codec.get(), nullptr); status < 0)
        return media::mediaError(u"can't encode the sound"_s, status);
    if (Result<Done> drained = drain(codec.get(), stream, file); !drained)
        return drained;
    return file.finish();
}

}  // namespace corvane
