/*
 * Runs one screen recording from start to a saved movie. The grabber and the sound captures keep
 * running from start to stop and push their media at whichever part m_current points to; pausing
 * only takes that part away, and resuming publishes a new one. The coroutines take turns through
 * m_turns and check a QPointer after waiting, since the recorder may be destroyed meanwhile.
 * Finishing a part and joining the parts run on their own threads, while failures from any thread
 * are brought to the main thread, where handleFailure picks who hears of them.
 */
#include "capture/ScreenRecorder.h"

#include "audio/MicCapture.h"
#include "audio/RecordingTimeline.h"
#include "audio/SystemAudioCapture.h"
#include "audio/TrackWriter.h"
#include "capture/RecordingFolder.h"
#include "capture/RecordingPartJoiner.h"
#include "capture/RecordingPartWriter.h"
#include "capture/ScreenGrabber.h"
#include "foundation/FileMoves.h"
#include "foundation/Log.h"
#include "foundation/OnOwnThread.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <malloc.h>

#include <cmath>
#include <mutex>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

Error sourceMissing(const QString& detail, const QString& code)
{
    return Error{ErrorCode::NotFound, detail, 0, code};
}

// The answer of a coroutine that wakes to find its recorder destroyed. A free function, so it can
// be called when no member may be touched any more.
Error recorderGone()
{
    return Error{ErrorCode::Cancelled, u"recorder gone"_s};
}

}  // namespace

// One part being written and the sound tracks that feed it. Appends happen under mutex and only while
// the part is open, so once it is closed no capture thread can still hand it anything.
struct ScreenRecorder::Part {
    std::mutex mutex;
    // Needed besides clearing m_current: a capture thread may have copied the pointer just before
    // it was cleared, and this tells it that it came too late.
    bool closed = false;
    QString path;
    // One timeline for the writer and both tracks, so picture and sound are placed against the
    // same clock and the same pauses.
    std::shared_ptr<RecordingTimeline> timeline;
    std::unique_ptr<RecordingPartWriter> writer;
    // Both tracks feed inputs of the writer, so they must go before it finishes. Each is null when
    // its sound is not recorded, which the sound callbacks check.
    std::unique_ptr<TrackWriter> systemTrack;
    std::unique_ptr<TrackWriter> microphoneTrack;
};

ScreenRecorder::ScreenRecorder(AudioSystem& audio, RecordingScreens screens, Clock& clock, QObject* parent)
    : QObject(parent), m_audio(audio), m_screens(std::move(screens)), m_clock(clock),
      m_partsFolder(RecordingFolder::newPath())
{
}

// Ends the captures first, then closes a part still open under its mutex, so a thread that holds
// its own copy of the part drops its media. The part is not finished here, as nothing can wait for
// it.
ScreenRecorder::~ScreenRecorder()
{
    stopCapture();
    if (std::shared_ptr<Part> part = m_current.get()) {
        const std::lock_guard lock(part->mutex);
        part->closed = true;
    }
    m_current.set(nullptr);
}

QSize ScreenRecorder::pixelSize(const QSizeF& points, double scale, std::optional<int> maxShortSide)
{
    double width = points.width() * scale;
    double height = points.height() * scale;
    const double shortSide = std::min(width, height);
    // The shape is kept by scaling both sides with one factor. 1366 × 768 points at scale 1 with a
    // limit of 720 give 720 / 768 = 0.9375, so 1280.625 × 720; the width rounds to 1281 and loses
    // its lowest bit, which leaves 1280 × 720. A smaller picture is never enlarged.
    if (maxShortSide && shortSide > *maxShortSide) {
        const double factor = *maxShortSide / shortSide;
        width *= factor;
        height *= factor;
    }
    const auto even = [](double side) { return static_cast<int>(std::round(side)) & ~1; };
    return {even(width), even(height)};
}

Result<Done> ScreenRecorder::join(const QStringList& parts, const QString& destination,
                                  const media::OutputFile::WriteGate& gate)
{
    return RecordingPartJoiner::join(parts, destination, gate);
}

bool ScreenRecorder::isCapturing() const
{
    return (m_grabber && m_grabber->isRunning()) || (m_systemAudio && m_systemAudio->isRunning()) ||
           (m_microphone && m_microphone->isCapturing());
}

QCoro::Task<Result<Done>> ScreenRecorder::start(RecordingOptions options)
{
    QPointer guard(this);
    // The turn is a local, so it is held until the coroutine returns and a pause or stop called
    // meanwhile waits behind the whole start.
    const Turns::Turn turn = co_await m_turns.take();
    if (!guard)
        co_return recorderGone();
    // m_grabber stays set from the first successful grab until the capture is stopped, and m_ended
    // from then on, so together they refuse a second start at any stage.
    if (m_ended || m_grabber)
        co_return Error{ErrorCode::Invalid, u"the recorder records once"_s};
    if (Result<Done> created = RecordingFolder::create(m_partsFolder); !created)
        co_return created.error();

    ScreenGrabber::Target target;
    target.framesPerSecond = framesPerSecond;
    target.showsCursor = options.showsCursor;
    QSizeF points;
    double scale = 1.0;
    if (const auto* window = std::get_if<WindowSource>(&options.source)) {
        const std::optional<QSize> size = ScreenGrabber::windowSize(window->windowID);
        if (!size)
            co_return sourceMissing(u"no window %1"_s.arg(window->windowID), u"windowNotShareable"_s);
        target.window = window->windowID;
        points = QSizeF(*size);
    } else {
        const std::uint32_t displayID = std::holds_alternative<DisplaySource>(options.source)
                                            ? std::get<DisplaySource>(options.source).displayID
                                            : std::get<AreaSource>(options.source).displayID;
        std::optional<RecordingDisplay> display;
        // An unset displays function counts as an empty list and so ends as displayNotFound.
        // Should two displays share an id, the last one is taken.
        for (const RecordingDisplay& candidate : m_screens.displays ? m_screens.displays() : QList<RecordingDisplay>{})
            if (candidate.id == displayID)
                display = candidate;
        if (!display)
            co_return sourceMissing(u"no display %1"_s.arg(displayID), u"displayNotFound"_s);
        scale = display->scale;
        target.region = display->pixelFrame;
        // Back to points, because pixelSize multiplies by the scale again: 3840 pixels at scale 2
        // are 1920 points here and 3840 pixels there.
        points = QSizeF(display->pixelFrame.size()) / scale;
        if (const auto* area = std::get_if<AreaSource>(&options.source)) {
            const QRectF pixels(area->rect.x() * scale, area->rect.y() * scale, area->rect.width() * scale,
                                area->rect.height() * scale);
            // The area is in points relative to its display, the region in pixels of the X root.
            // At scale 2 on a display whose pixels begin at (1920, 0), an area at (10, 20) of 100
            // × 50 becomes (20, 40) of 200 × 100 and then lies at (1940, 40). What reaches past
            // the display is cut off.
            target.region = pixels.toRect().translated(display->pixelFrame.topLeft()).intersected(display->pixelFrame);
            points = area->rect.size();
        }
        if (!options.includesCorvane && m_screens.ownWindowsExcept) {
            target.leaveOut = m_screens.ownWindowsExcept(options.includedOwnWindows);
            // Remembered for windows shown later: its being set is also what installs the event
            // filter and lets it act. A window recording never sets it.
            m_keptOwnWindows = options.includedOwnWindows;
        }
    }
    m_size = pixelSize(points, scale, options.maxShortSide);
    target.outputSize = m_size;
    // Checked before anything runs, so a source with a side below two pixels is refused with no
    // capture to take down.
    if (m_size.width() < 2 || m_size.height() < 2)
        co_return Error{ErrorCode::Invalid, u"nothing to record"_s};

    // Returns a copy of the shared pointer, so a part stays alive while a capture thread appends
    // to it, even if the main thread lets go of it meanwhile.
    const auto partOf = [this] { return m_current.get(); };
    ScreenGrabber::Callbacks callbacks;
    callbacks.onFrame = [this, partOf](media::Frame picture, std::uint64_t capturedAt) {
        const std::shared_ptr<Part> part = partOf();
        if (!part)
            return;
        // A null part means paused or not yet begun, a closed one means it ended after the pointer
        // was copied. The picture is dropped in both cases. The lock also makes endPart wait for
        // an append already under way.
        const std::lock_guard lock(part->mutex);
        if (!part->closed)
            part->writer->appendVideo(std::move(picture), capturedAt);
    };
    callbacks.onFailure = [this](const Error& error) { fail(error); };
    Result<std::unique_ptr<ScreenGrabber>> grabber = ScreenGrabber::start(target, m_clock, std::move(callbacks));
    if (!grabber)
        co_return grabber.error();
    m_grabber = std::move(grabber).value();
    if (m_keptOwnWindows && QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);

    // Settled once for the recording, so every part is created with the same size, frame rate and
    // choice of sound.
    m_hasAudio = options.systemAudio || options.microphone;
    if (options.systemAudio) {
        m_systemAudio = std::make_unique<SystemAudioCapture>(m_audio, m_clock);
        m_systemAudio->onAudio = [partOf](const AudioBuffer& buffer, std::uint64_t capturedAt) {
            const std::shared_ptr<Part> part = partOf();
            if (!part)
                return;
            const std::lock_guard lock(part->mutex);
            if (!part->closed && part->systemTrack)
                part->systemTrack->append(buffer, capturedAt);
        };
        // start() returns a value only on failure: either a capture error, which names the step
        // that failed, or a plain Error with its detail.
        if (const auto failed = m_systemAudio->start()) {
            const auto* capture = std::get_if<SystemAudioCapture::CaptureError>(&*failed);
            co_return Error{ErrorCode::Invalid,
                            u"system sound: "_s + (capture ? capture->step : std::get<Error>(*failed).detail)};
        }
    }
    if (options.microphone) {
        m_microphone = std::make_unique<MicCapture>(m_audio, m_clock);
        m_microphone->setPreferredDeviceUID(options.microphoneUID);
        m_microphone->onAudio = [partOf](const AudioBuffer& buffer, std::uint64_t capturedAt) {
            const std::shared_ptr<Part> part = partOf();
            if (!part)
                return;
            const std::lock_guard lock(part->mutex);
            if (!part->closed && part->microphoneTrack)
                part->microphoneTrack->append(buffer, capturedAt);
        };
        m_microphone->start();
    }
    // The captures already run, but m_current is still empty, so what they deliver before the part
    // is published is dropped.
    co_return beginPart();
}

Result<Done> ScreenRecorder::beginPart()
{
    // A resume before a successful start has no capture to feed a part, so it succeeds without
    // making one.
    if (!m_grabber)
        return Done{};
    auto part = std::make_shared<Part>();
    // Numbered from 1 by the parts kept so far. endPart takes a part off the list only when its
    // file does not exist, so a number used again never meets an older file.
    part->path = m_partsFolder + u"/part-%1.mp4"_s.arg(m_parts.size() + 1);
    part->timeline = std::make_shared<RecordingTimeline>(m_clock);
    // The part begins once its writer is ready: opening the encoder takes a moment in which nothing can
    // be recorded, and it must not become blank, silent time at the start of the part.
    part->timeline->pause();
    Result<std::unique_ptr<RecordingPartWriter>> writer = RecordingPartWriter::create(
        part->path, {m_size, framesPerSecond, m_hasAudio}, part->timeline, m_clock, partWriteGate);
    if (!writer)
        return writer.error();
    part->writer = std::move(writer).value();
    part->writer->onFailure = [this](const Error& error) { fail(error); };
    // A track is made just for the captures that exist. The label names both the track and its
    // input.
    const auto track = [&](const QString& label) {
        return TrackWriter::writingTo(part->writer->makeAudioInput(), label, part->timeline, label,
                                      RecordingPartWriter::sampleRate, RecordingPartWriter::channelCount);
    };
    if (m_systemAudio)
        part->systemTrack = track(u"screen-system"_s);
    if (m_microphone)
        part->microphoneTrack = track(u"screen-microphone"_s);
    // Listed only after the writer was created, so a part that never opened is not handed to the
    // join.
    m_parts.append(part->path);
    part->timeline->resume();
    // Last on purpose: from here the capture threads can see the part, so its writer, its tracks
    // and the running timeline must all be in place.
    m_current.set(std::move(part));
    return Done{};
}

QCoro::Task<Result<Done>> ScreenRecorder::endPart()
{
    std::shared_ptr<Part> part = m_current.get();
    if (!part)
        co_return Done{};
    // First no thread can pick up the part any more, then closing it under its mutex turns away
    // those that already had. Once the lock is released no append is running and none can begin,
    // so the part can be finished on another thread without it.
    m_current.set(nullptr);
    {
        const std::lock_guard lock(part->mutex);
        part->closed = true;
    }
    // The part ends now, whatever the captures still do: nothing here waits on them.
    const std::uint64_t endedAt = m_clock.uptimeNanoseconds();
    // Until the part is finished, failures reported to the main thread are kept for this call
    // instead of going to onUnexpectedStop. An error left from an earlier part is cleared first.
    m_waiting = true;
    m_waiterError.reset();
    QPointer guard(this);
    // Made before the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    auto frames = std::make_shared<std::pair<std::int64_t, std::int64_t>>();  // written, dropped
    // Captures the part and the counters but not the recorder, so the file is still finished if
    // the recorder is destroyed during the wait.
    std::function<Result<Done>()> finish = [part, endedAt, frames] {
        part->systemTrack.reset();  // hands its last queued sound to the mix
        part->microphoneTrack.reset();
        Result<Done> finished = part->writer->finish(endedAt);
        *frames = {part->writer->framesWritten(), part->writer->framesDropped()};
        // Closed: no capture reaches the writer any more. The encoder frees its buffers here, which
        // would otherwise hold the main thread for a moment.
        part->writer.reset();
        // Its threads left what they freed in malloc's arenas, tens of megabytes a part: back to the system.
        malloc_trim(0);
        return finished;
    };
    QCoro::Task<Result<Done>> finishing = onOwnThread<Result<Done>>(std::move(finish));
    Result<Done> finished = co_await std::move(finishing);
    if (!guard)
        co_return finished;
    m_waiting = false;
    m_framesWritten += frames->first;
    m_framesDropped += frames->second;
    if (!finished) {
        // A part cut off by a failed write keeps its whole fragments and plays up to there.
        if (!QFileInfo::exists(part->path))
            m_parts.removeAll(part->path);
        else
            Log::error(u"gravação da tela: parte %1 cortada (%2)"_s.arg(part->path, finished.error().detail));
        co_return finished;
    }
    // The part itself was written well, but something failed meanwhile, such as a capture; the
    // caller learns of it here. The part stays in m_parts.
    if (m_waiterError)
        co_return *std::exchange(m_waiterError, std::nullopt);
    co_return Done{};
}

// Sees the events of the whole application, so the cheap type test comes first and the widget test
// guards the cast. The list of windows to leave out is asked for anew each time, and the event
// always goes on to its receiver.
bool ScreenRecorder::eventFilter(QObject* watched, QEvent* event)
{
    // The show event comes before the window is mapped; a window made while recording has its id by then.
    if (event->type() == QEvent::Show && m_grabber && m_keptOwnWindows && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow())
        m_grabber->setLeaveOut(m_screens.ownWindowsExcept(*m_keptOwnWindows));
    return QObject::eventFilter(watched, event);
}

int ScreenRecorder::backgroundReads() const
{
    return m_grabber ? m_grabber->backgroundReads() : m_backgroundReads;
}

// May be called again once everything has ended, as the destructor does after a stop. The count of
// background reads is saved before the grabber goes, so backgroundReads() keeps answering.
void ScreenRecorder::stopCapture()
{
    if (m_keptOwnWindows && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    if (m_grabber)
        m_backgroundReads = m_grabber->backgroundReads();
    m_grabber.reset();
    if (m_systemAudio)
        m_systemAudio->stop();
    m_systemAudio.reset();
    if (m_microphone)
        m_microphone->stop();
    m_microphone.reset();
}

// The captures run on while paused; with no current part their media is dropped. Pausing while
// already paused finds no part and succeeds.
QCoro::Task<Result<Done>> ScreenRecorder::pause()
{
    QPointer guard(this);
    const Turns::Turn turn = co_await m_turns.take();
    if (!guard)
        co_return recorderGone();
    co_return co_await endPart();
}

QCoro::Task<Result<Done>> ScreenRecorder::resume()
{
    QPointer guard(this);
    const Turns::Turn turn = co_await m_turns.take();
    if (!guard)
        co_return recorderGone();
    // Already recording, or ended while this call waited its turn: in both cases there is nothing
    // to begin, and that is no error.
    if (m_current.get() || m_ended)
        co_return Done{};
    co_return beginPart();
}

QCoro::Task<Result<QString>> ScreenRecorder::stop(QString destination)
{
    QPointer guard(this);
    const Turns::Turn turn = co_await m_turns.take();
    if (!guard)
        co_return recorderGone();
    // A stop that came in while another saved the recording gets that one's file.
    if (m_saved)
        co_return *m_saved;
    if (m_discarded)
        co_return Error{ErrorCode::Cancelled, u"the recording was discarded"_s};
    // Stays set even if saving fails. A later stop then finds neither part nor grabber and goes
    // straight to joining the same parts again.
    m_ended = true;
    // The grab thread winds down while the part is finished, so ending the capture then waits on nothing.
    if (m_grabber)
        m_grabber->requestStop();
    // Its result is held back rather than returned: a failed last part must not keep the earlier
    // ones from being saved.
    const Result<Done> ended = co_await endPart();
    if (!guard)
        co_return recorderGone();
    // A full-screen picture still being taken is waited for on the event loop, not by the main thread.
    while (m_grabber && m_grabber->isRunning()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (!guard)
            co_return recorderGone();
    }
    stopCapture();
    const QStringList parts = m_parts;
    const media::OutputFile::WriteGate gate = joinWriteGate;
    const QString folder = m_partsFolder;
    // Works on copies and the static join, so it never touches the recorder from the other thread
    // and completes even if the recorder is destroyed.
    std::function<Result<Done>()> joinParts = [parts, destination, gate, folder] {
        Result<Done> joined = join(parts, destination, gate);
        // Here, off the main thread: the parts of a long recording take a while to delete.
        if (joined)
            removeTree(folder);
        return joined;
    };
    QCoro::Task<Result<Done>> joining = onOwnThread<Result<Done>>(std::move(joinParts));
    const Result<Done> joined = co_await std::move(joining);
    if (!guard)
        co_return recorderGone();
    if (!joined) {
        // Every part in the folder still plays; a later stop may try again.
        Log::error(u"gravação da tela: não deu pra salvar (%1); as partes ficaram em %2"_s.arg(joined.error().detail,
                                                                                              m_partsFolder));
        Error error = joined.error();
        if (!parts.isEmpty())
            error.detail += u" (the recording stays in "_s + m_partsFolder + u')';
        co_return error;
    }
    if (!ended)
        Log::error(u"gravação da tela: salva até a falha (%1) em %2"_s.arg(ended.error().detail, destination));
    m_saved = destination;
    co_return destination;
}

QCoro::Task<> ScreenRecorder::discard()
{
    QPointer guard(this);
    const Turns::Turn turn = co_await m_turns.take();
    if (!guard)
        co_return;
    m_ended = true;
    // A recording already saved is left as it is. Otherwise the mark makes a later stop answer
    // Cancelled instead of joining parts that are gone.
    if (!m_saved)
        m_discarded = true;
    if (m_grabber)
        m_grabber->requestStop();
    (void)co_await endPart();
    if (!guard)
        co_return;
    stopCapture();
    if (!m_saved)
        removeTree(m_partsFolder);
}

void ScreenRecorder::fail(const Error& error)
{
    // Always queued, even from the main thread, so a failure is never handled in the middle of the
    // call that raised it. With the recorder as context, Qt drops the call if the recorder has
    // been destroyed by then.
    QMetaObject::invokeMethod(this, [this, error] { handleFailure(error); }, Qt::QueuedConnection);
}

void ScreenRecorder::handleFailure(const Error& error)
{
    if (m_waiting) {
        // The first failure is kept, since those that follow are often its consequences.
        if (!m_waiterError)
            m_waiterError = error;
        return;
    }
    // A lost connection can make several captures fail in turn; the handler hears of the first
    // alone.
    if (std::exchange(m_reportedUnexpected, true))
        return;
    if (onUnexpectedStop)
        onUnexpectedStop(error);
}

}  // namespace corvane
