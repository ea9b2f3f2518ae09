#include "audio/TrackWriter.h"

#include "audio/AudioConverter.h"
#include "audio/RecordingTimeline.h"
#include "audio/SerialQueue.h"
#include "audio/TrackFile.h"
#include "audio/WavFile.h"
#include "foundation/FileWrites.h"
#include "foundation/Log.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
struct TrackWriter::Track {
    std::unique_ptr<TrackFile> file;
    QString name;
    int sampleRate = 16000;
    int channelCount = 1;
    std::int64_t gapTolerance = 0;
    std::int64_t lateTolerance = 0;
    std::unique_ptr<AudioConverter> converter;
    std::int64_t written = 0;
    std::vector<std::int16_t> converted;
    std::vector<std::int16_t> silence;  // one second, made on first need
    std::optional<std::uint32_t> stretch;  // of the last buffer written
    // The disk filled: the track ends where it did. Silence after it, a hole above all (which a full
    // disk still takes), would claim a length that was never recorded.
    bool full = false;
    std::function<void()> onFull;

    // Every failed write of the track comes here; a lack of room ends the track, once.
    void failed(int status)
    {
        if (!isOutOfRoom(status) || full)
            return;
        full = true;
        if (onFull)
            onFull();
    }

    void write(const AudioBuffer& buffer, std::uint64_t position, std::uint32_t inStretch)
    {
        if (!file || full)
            return;
        const auto target = static_cast<std::int64_t>(static_cast<double>(position) / 1e9 * sampleRate);
        const std::int64_t ahead = target - written;
        // A capture begins some way into its stretch (the stream connects, its first read fills): the
        // first buffer goes where it was captured, or the whole track would sit early against the other
        // tracks and the transcript's times.
        const bool opensStretch = stretch != inStretch;
        stretch = inStretch;
        if (ahead > gapTolerance || (opensStretch && ahead > 0)) {
            writeSilence(ahead);
            converter.reset();  // the resampler's history belongs to the audio before the gap
        } else if (written - target > lateTolerance) {
            return;
        }
        // Within the tolerances the buffer goes straight after the end of the track.
        const AudioConverter::Format format = AudioConverter::formatOf(buffer);
        if (!converter || !(converter->input() == format)) {
            converter = AudioConverter::make(format, sampleRate, channelCount);
            if (!converter)
                return;
        }
        const auto capacity = static_cast<int>(static_cast<double>(sampleRate) * static_cast<double>(buffer.frameCount) /
                                               buffer.sampleRate) + 32;
        const int frames = converter->convert(buffer, converted, capacity);
        if (frames <= 0)
            return;
        if (const int status = file->write(converted.data(), frames)) {
            Log::error(u"track %1: não deu pra escrever (%2)"_s.arg(name).arg(status));
            failed(status);
            return;
        }
        written += frames;
    }

    // The end of a recording can owe a track an hour of silence (its capture stalled early on); the file
    // takes it without writing it where it can, as the end waits for it.
    void fill(std::uint64_t position, std::uint32_t inStretch)
    {
        if (!file || full)
            return;
        stretch = inStretch;
        const auto target = static_cast<std::int64_t>(static_cast<double>(position) / 1e9 * sampleRate);
        if (target <= written)
            return;
        converter.reset();
        if (const int status = file->appendSilence(target - written); status != ENOTSUP) {
            if (status != 0) {
                Log::error(u"track %1: não deu pra escrever (%2)"_s.arg(name).arg(status));
                failed(status);
            } else {
                written = target;
            }
            return;
        }
        writeSilence(target - written);
    }

    // Silence within the recording is written like sound, so a full disk stops the track here too.
    void writeSilence(std::int64_t frames)
    {
        if (silence.empty())
            silence.assign(static_cast<std::size_t>(sampleRate) * static_cast<std::size_t>(channelCount), 0);
        while (frames > 0) {
            const std::int64_t block = std::min<std::int64_t>(frames, sampleRate);
            if (const int status = file->write(silence.data(), block)) {
                failed(status);
                return;
            }
            written += block;
            frames -= block;
        }
    }
};

Result<std::unique_ptr<TrackWriter>> TrackWriter::create(const QString& path, std::shared_ptr<RecordingTimeline> timeline,
                                                         const QString& label, double sampleRate, int channelCount)
{
    auto file = WavFile::create(path, AudioBuffer::SampleFormat::Int16, channelCount, static_cast<int>(sampleRate));
    if (!file.ok())
        return file.error();
    return writingTo(std::move(file).value(), QFileInfo(path).fileName(), std::move(timeline), label, sampleRate,
                     channelCount);
}

std::unique_ptr<TrackWriter> TrackWriter::writingTo(std::unique_ptr<TrackFile> file, const QString& name,
                                                    std::shared_ptr<RecordingTimeline> timeline, const QString& label,
                                                    double sampleRate, int channelCount)
{
    return std::unique_ptr<TrackWriter>(
        new TrackWriter(std::move(file), name, std::move(timeline), label, sampleRate, channelCount));
}

TrackWriter::TrackWriter(std::unique_ptr<TrackFile> file, const QString& name,
                         std::shared_ptr<RecordingTimeline> timeline, const QString& label, double sampleRate,
                         int channelCount)
    : m_sampleRate(sampleRate),
      m_gapTolerance(static_cast<std::int64_t>(sampleRate * 0.1)),
      m_lateTolerance(static_cast<std::int64_t>(sampleRate * 0.5)),
      m_timeline(std::move(timeline)),
      m_track(std::make_unique<Track>()),
      m_queue(std::make_unique<SerialQueue>(u"app.corvane.track."_s + label))
{
    m_track->file = std::move(file);
    m_track->name = name;
    m_track->sampleRate = static_cast<int>(sampleRate);
    m_track->channelCount = channelCount;
    m_track->gapTolerance = m_gapTolerance;
    m_track->lateTolerance = m_lateTolerance;
}

TrackWriter::~TrackWriter()
{
    {
        std::lock_guard lock(m_lock);
        handOff();
    }
    m_queue.reset();  // runs every queued write first
    m_track.reset();  // closes the file
}

void TrackWriter::append(const AudioBuffer& buffer, std::uint64_t capturedAt)
{
    const std::optional<RecordingTimeline::Place> position = m_timeline->place(capturedAt);
    if (!position)
        return;
    // Of a buffer that reaches over the start of a pause, only the part before it.
    AudioBuffer kept = buffer;
    if (buffer.sampleRate > 0 && position->room < std::numeric_limits<std::uint64_t>::max()) {
        const auto frames = static_cast<std::int64_t>(static_cast<double>(position->room) / 1e9 * buffer.sampleRate);
        if (frames <= 0)
            return;
        kept.frameCount = std::min(kept.frameCount, frames);
    }
    std::optional<AudioBuffer> copied = copy(kept);
    if (!copied || copied->sampleRate < 1)
        return;
    const double seconds = static_cast<double>(copied->frameCount) / copied->sampleRate;
    std::lock_guard lock(m_lock);
    if (m_finished)
        return;
    m_heard = true;
    m_held.push_back({std::move(*copied), position->offset, position->stretch});
    m_heldSeconds += seconds;
    if (m_heldSeconds >= handOffSeconds)
        handOff();
}

void TrackWriter::handOff() const
{
    if (m_held.empty())
        return;
    m_queue->post([track = m_track.get(), held = std::exchange(m_held, {})] {
        for (const Held& each : held)
            track->write(each.buffer, each.position, each.stretch);
    });
    m_heldSeconds = 0;
}

void TrackWriter::fillToEnd()
{
    const RecordingTimeline::Place end = m_timeline->end();
    std::lock_guard lock(m_lock);
    if (m_finished || !m_heard)
        return;
    handOff();
    m_queue->post([track = m_track.get(), end] { track->fill(end.offset, end.stretch); });
}

double TrackWriter::duration() const
{
    flush();
    return static_cast<double>(m_track->written) / m_sampleRate;
}

void TrackWriter::flush() const
{
    {
        std::lock_guard lock(m_lock);
        handOff();
    }
    m_queue->sync();
}

void TrackWriter::setOnFull(std::function<void()> onFull)
{
    m_queue->post([track = m_track.get(), onFull = std::move(onFull)]() mutable { track->onFull = std::move(onFull); });
}

void TrackWriter::tryAgain()
{
    std::lock_guard lock(m_lock);
    handOff();  // what was held goes to the full track first, and is dropped there
    m_queue->post([track = m_track.get()] { track->full = false; });
}

void TrackWriter::finish()
{
    {
        std::lock_guard lock(m_lock);
        handOff();
        m_finished = true;
    }
    // Every append that got past the lock has posted its write by now; this runs after them.
    Track* track = m_track.get();
    m_queue->post([track] { track->file.reset(); });
    m_queue->sync();
}

std::optional<AudioBuffer> TrackWriter::copy(const AudioBuffer& buffer)
{
    const std::int64_t needed =
        buffer.frameCount * buffer.channelCount * AudioBuffer::bytesPerSample(buffer.format);
    if (buffer.frameCount < 0 || buffer.channelCount < 1 || buffer.bytes.size() < needed)
        return std::nullopt;
    return AudioBuffer::copy(buffer.bytes.constData(), buffer.frameCount, buffer.format, buffer.channelCount,
                             buffer.sampleRate, buffer.uptimeNanoseconds);
}

}  // namespace corvane
