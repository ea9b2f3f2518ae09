/*
 * Turns a system-audio capture into state an interface can watch, and handles a start that may
 * have to wait for a permission answer. start() configures the capture and launches the coroutine
 * run(), which requests permission if needed, reserves a file when there is no audio callback, and
 * opens the capture. A shared StartTask links stop() to a run() that is still waiting: stop()
 * marks it cancelled, and run() then ends without opening anything. While capturing, the capture's
 * callbacks feed the level, heard-audio and error setters.
 */
#include "audio/SystemAudioSession.h"

#include "audio/WavFile.h"
#include "foundation/AppPaths.h"
#include "foundation/FileWrites.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

QString sentence(const SystemAudioCapture::CaptureError& error)
{
    // A step without a server status shows the default: step "open" gives "Couldn't start capture
    // (open, -1)."
    return u"Couldn't start capture (%1, %2)."_s.arg(error.step).arg(error.status);
}

}  // namespace

SystemAudioSession::SystemAudioSession(AudioSystem& system, Permissions& permissions, Clock& clock, QObject* parent)
    : QObject(parent), m_permissions(permissions), m_clock(clock), m_capture(system, clock),
      m_permission(permissions.systemAudioStatus())
{
    m_capture.onLevel = [guard = QPointer(this)](float level) {
        if (!guard)
            return;
        guard->setLevel(level);
        // Latches: a level of 0.06 sets the flag and later silence leaves it set, until a rebuild
        // or the next successful start clears it.
        if (level > heardLevel)
            guard->setHeardAudio(true);
    };
    m_capture.onRestart = [guard = QPointer(this)] {
        if (guard)
            guard->setHeardAudio(false);
    };
    // Capture that keeps failing to come back must not look healthy.
    m_capture.onRebuildTrouble = [guard = QPointer(this)](const std::optional<SystemAudioCapture::CaptureError>& error) {
        if (!guard)
            return;
        if (error) {
            guard->m_errorFromRebuilds = true;
            guard->setError(sentence(*error));
        } else if (std::exchange(guard->m_errorFromRebuilds, false)) {
            // Clears only an error that failed rebuilds put there; the exchange also resets the
            // mark.
            guard->setError(std::nullopt);
        }
    };
}

SystemAudioSession::~SystemAudioSession()
{
    stop();
}

void SystemAudioSession::start(std::optional<SystemAudioCapture::AppFilter> onlyApp, AudioCallback onAudio)
{
    if (m_isCapturing || m_startTask)
        return;
    // Must be read before onAudio is moved into the capture below.
    const bool writesFile = !onAudio;
    m_capture.onlyApp = std::move(onlyApp);
    m_capture.onAudio = std::move(onAudio);
    m_errorFromRebuilds = false;
    setError(std::nullopt);
    // Assigned before run(), which executes at once up to its first suspension and may already
    // finish and reset m_startTask before returning.
    m_startTask = std::make_shared<StartTask>();
    run(m_startTask, writesFile);
}

QCoro::Task<> SystemAudioSession::run(std::shared_ptr<StartTask> task, bool writesFile)
{
    QPointer guard(this);
    if (m_permission == SystemAudioPermission::Unknown && m_permissions.canRequestSystemAudio()) {
        (void)co_await m_permissions.requestSystemAudio();  // the answer is read back below
        // The session may have been destroyed during the wait, so no member may be touched before
        // this check.
        if (!guard)
            co_return;
        refreshPermission();
    }
    // After a stop() during the wait, m_startTask may already belong to a newer start(), so it is
    // left alone.
    if (task->cancelled)
        co_return;
    // Only Denied blocks the start; a status still Unknown after the request goes on to the
    // attempt. A Denied read earlier holds until refreshPermission() reads something else.
    if (m_permission == SystemAudioPermission::Denied) {
        setError(u"System audio recording is off for Corvane."_s);
    } else {
        QString path;
        std::optional<SystemAudioCapture::StartError> failure;
        if (writesFile) {
            Result<QString> reserved = newRecordingPath(m_clock.now());
            if (reserved.ok())
                path = reserved.value();
            else
                failure = reserved.error();
        }
        if (!failure)
            failure = m_capture.start(path);
        if (failure) {
            // The path is empty when no file was wanted or the reservation itself failed.
            if (!path.isEmpty())
                removeFile(path);  // the reserved name holds nothing
            if (const auto* error = std::get_if<SystemAudioCapture::CaptureError>(&*failure))
                setError(sentence(*error));
            else
                setError(u"Couldn't start capture."_s);
        } else {
            setCapturing(true);
            setHeardAudio(false);
            const auto& format = m_capture.format();
            setFormatDescription(format ? std::optional(u"%1 Hz · %2 ch"_s.arg(format->sampleRate).arg(format->channelCount))
                                        : std::nullopt);
            setRecordings(m_capture.recordings());
            refreshPermission();
        }
    }
    // A slot called by the setters above may have run stop() and even start(), whose new task must
    // not be dropped here.
    if (!task->cancelled)
        m_startTask.reset();
}

void SystemAudioSession::stop()
{
    if (m_startTask) {
        m_startTask->cancelled = true;
        m_startTask.reset();
    }
    if (!m_isCapturing)
        return;
    // Rebuilds since the start may have added segments, so the list is taken afresh, and listeners
    // have it before they hear that capturing ended.
    setRecordings(m_capture.recordings());
    m_capture.stop();
    setCapturing(false);
    setLevel(0);
}

void SystemAudioSession::refreshPermission()
{
    setPermission(m_permissions.systemAudioStatus());
}

Result<QString> SystemAudioSession::newRecordingPath(const QDateTime& now)
{
    const QString folder = AppPaths::temporaryFolder();
    const QString stem = u"corvane-system-audio-"_s + now.toLocalTime().toString(u"yyyyMMdd-HHmmss"_s);
    // Tries the plain stem, then "_2" up to "_999"; a second recording within the same second gets
    // "_2".
    for (int counter = 1; counter < 1000; ++counter) {
        const QString name = counter == 1 ? stem : stem + u'_' + QString::number(counter);
        const QString path = QDir(folder).filePath(name + u".wav"_s);
        // Created exclusively, so no other file (or link) at that name is ever written through.
        auto created = WavFile::create(path, AudioBuffer::SampleFormat::Float32, AudioSystem::outputCaptureChannels,
                                       AudioSystem::outputCaptureRate, WavFile::Creation::Exclusive);
        if (created.ok())
            return path;
        // Only a taken name is worth another try; any other failure would meet the next name too.
        if (created.error().status != EEXIST)
            return created.error();
    }
    return Error{ErrorCode::Storage, u"no free name for the system-audio recording"_s, EEXIST};
}

void SystemAudioSession::setCapturing(bool value)
{
    // The value is stored before the signal goes out, so a slot reading the getter sees the new
    // one.
    if (std::exchange(m_isCapturing, value) != value)
        Q_EMIT isCapturingChanged(value);
}

void SystemAudioSession::setLevel(float value)
{
    if (std::exchange(m_level, value) != value)
        Q_EMIT levelChanged(value);
}

void SystemAudioSession::setHeardAudio(bool value)
{
    if (std::exchange(m_heardAudio, value) != value)
        Q_EMIT heardAudioChanged(value);
}

void SystemAudioSession::setPermission(SystemAudioPermission value)
{
    if (std::exchange(m_permission, value) != value)
        Q_EMIT permissionChanged(value);
}

void SystemAudioSession::setError(std::optional<QString> value)
{
    if (m_error == value)
        return;
    m_error = std::move(value);
    // Sends the member, as value has been moved from.
    Q_EMIT errorChanged(m_error);
}

void SystemAudioSession::setRecordings(QStringList value)
{
    if (m_recordings == value)
        return;
    m_recordings = std::move(value);
    Q_EMIT recordingsChanged(m_recordings);
}

void SystemAudioSession::setFormatDescription(std::optional<QString> value)
{
    if (m_formatDescription == value)
        return;
    m_formatDescription = std::move(value);
    Q_EMIT formatDescriptionChanged(m_formatDescription);
}

}  // namespace corvane
