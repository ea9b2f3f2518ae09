// The recording preferences: each one a property mirrored in one setting, read at creation and after
// settings arrived from the account, written at once by its setter.
#include "recording/RecordingController.h"

#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"
#include "capture/CaptureController.h"
#include "capture/ScreenRecorder.h"
#include "foundation/Defaults.h"
#include "platform/ScreenSource.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using Kind = corvane::RecordingState::Kind;

namespace corvane {
namespace {

// These keys tie each preference to its stored setting: readPreferences reads a key and the
// matching setter writes the same one, so a key changed here loses the value a user already has.
// Reading goes through the three helpers below, which check the stored kind first. Nothing else in
// this file touches the settings.
const QString modeKey = u"recording.mode"_s;
const QString countdownKey = u"recording.countdown"_s;
const QString showsCursorKey = u"recording.showsCursor"_s;
const QString showsCorvaneKey = u"showCorvaneeInRecordings"_s;  // spelled as it travels with the account
const QString qualityKey = u"recording.quality"_s;
const QString systemAudioKey = u"recording.systemAudio"_s;
const QString microphoneKey = u"recording.microphone"_s;
const QString cameraKey = u"recording.camera"_s;
const QString cameraIDKey = u"recording.cameraID"_s;
const QString copyKey = u"recording.copy"_s;
const QString downloadKey = u"recording.download"_s;
const QString folderKey = u"recording.folder"_s;

// A value of another kind than the setting's reads as its default, even digits in a string.
bool readBool(const Defaults& defaults, const QString& key, bool fallback)
{
    return defaults.kind(key) == Defaults::Kind::Bool ? defaults.boolValue(key) : fallback;
}

// Clamps instead of narrowing: a stored 4294967299 becomes 2147483647, where a plain cast to a
// 32-bit int would wrap round to 3.
int readInteger(const Defaults& defaults, const QString& key, int fallback)
{
    if (defaults.kind(key) != Defaults::Kind::Integer)
        return fallback;
    const qint64 value = defaults.integer(key);
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Returns none for a missing or mistyped value, so each caller picks its own default with
// value_or.
std::optional<QString> readString(const Defaults& defaults, const QString& key)
{
    if (defaults.kind(key) != Defaults::Kind::String)
        return std::nullopt;
    return defaults.string(key);
}

}  // namespace

// Assigns the members directly rather than through the setters, so a read neither writes settings
// back nor touches the bubble, the warm-up or the standby. Signals go out one by one during the
// read: a slot on modeChanged still sees the old quality and camera values.
void RecordingController::readPreferences(bool includingLocal)
{
    const Defaults& defaults = m_env.defaults;
    if (includingLocal) {
        // The folder is only remembered here; saveFolder creates it and checks that it is writable
        // when a recording is saved.
        assignFolder(readString(defaults, folderKey).value_or(CaptureController::systemScreenshotFolder()));
        assign(m_cameraID, readString(defaults, cameraIDKey), &RecordingController::cameraIDChanged);
    }
    // A stored text that recordingModeFromRaw doesn't know ends at Screen, as an unknown quality
    // ends at Fhd below.
    assign(m_mode, recordingModeFromRaw(readString(defaults, modeKey).value_or(QString())).value_or(RecordingMode::Screen),
           &RecordingController::modeChanged);
    assign(m_countdownSeconds, readInteger(defaults, countdownKey, 3), &RecordingController::countdownSecondsChanged);
    assign(m_showsCursor, readBool(defaults, showsCursorKey, true), &RecordingController::showsCursorChanged);
    assign(m_showsCorvane, readBool(defaults, showsCorvaneKey, false), &RecordingController::showsCorvaneChanged);
    assign(m_quality,
           recordingQualityFromRaw(readString(defaults, qualityKey).value_or(QString())).value_or(RecordingQuality::Fhd),
           &RecordingController::qualityChanged);
    assign(m_systemAudio, readBool(defaults, systemAudioKey, true), &RecordingController::systemAudioChanged);
    assign(m_microphone, readBool(defaults, microphoneKey, true), &RecordingController::microphoneChanged);
    assign(m_camera, readBool(defaults, cameraKey, false), &RecordingController::cameraChanged);
    assign(m_copiesToClipboard, readBool(defaults, copyKey, true), &RecordingController::copiesToClipboardChanged);
    assign(m_savesToFile, readBool(defaults, downloadKey, false), &RecordingController::savesToFileChanged);
}

void RecordingController::reloadPreferences()
{
    // A toolbar, a countdown, a recording or a save keeps the values it started with; the reload
    // runs once the controller is idle again.
    if (!isIdle()) {
        // A flag, not a queue: several requests while busy end in one reload, which reads the
        // settings as they are by then.
        m_reloadPending = true;
        return;
    }
    m_reloadPending = false;
    // The camera choice and the folder belong to this computer: they stay as they are.
    readPreferences(false);
}

void RecordingController::assignFolder(const QString& path)
{
    assign(m_folder, path, &RecordingController::folderChanged);
}

// Stored as a 64-bit integer because readInteger accepts the Integer kind alone and would
// otherwise fall back to 3.
void RecordingController::setCountdown(int seconds)
{
    assign(m_countdownSeconds, seconds, &RecordingController::countdownSecondsChanged);
    m_env.defaults.set(countdownKey, QVariant::fromValue<qint64>(seconds));
}

// The setting is written even when assign finds no change, so choosing the value that was so far
// just a default stores it explicitly. The other setters do the same.
void RecordingController::setShowsCursor(bool on)
{
    assign(m_showsCursor, on, &RecordingController::showsCursorChanged);
    m_env.defaults.set(showsCursorKey, on);
}

void RecordingController::setShowsCorvane(bool on)
{
    assign(m_showsCorvane, on, &RecordingController::showsCorvaneChanged);
    m_env.defaults.set(showsCorvaneKey, on);
}

void RecordingController::setQuality(RecordingQuality quality)
{
    assign(m_quality, quality, &RecordingController::qualityChanged);
    m_env.defaults.set(qualityKey, rawValue(quality));
}

void RecordingController::setCopiesToClipboard(bool on)
{
    assign(m_copiesToClipboard, on, &RecordingController::copiesToClipboardChanged);
    m_env.defaults.set(copyKey, on);
}

// Off doesn't mean that nothing is saved: saveFolder then sends the file to the fallback folder.
void RecordingController::setSavesToFile(bool on)
{
    assign(m_savesToFile, on, &RecordingController::savesToFileChanged);
    m_env.defaults.set(downloadKey, on);
}

void RecordingController::setSystemAudio(bool on)
{
    assign(m_systemAudio, on, &RecordingController::systemAudioChanged);
    m_env.defaults.set(systemAudioKey, on);
    // Runs after the assignment, so a voice-only standby is synced with options built from the
    // current members.
    syncStandby();
}

void RecordingController::setMicrophone(bool on)
{
    assign(m_microphone, on, &RecordingController::microphoneChanged);
    m_env.defaults.set(microphoneKey, on);
    syncStandby();
}

// The bubble follows the switch while the toolbar is being set up; in other states only the
// preference changes. Showing is asynchronous, and when it fails runShowBubble turns m_camera off
// again but leaves the stored setting on.
void RecordingController::setCamera(bool on)
{
    assign(m_camera, on, &RecordingController::cameraChanged);
    m_env.defaults.set(cameraKey, on);
    syncStandby();
    if (!m_state.is(Kind::Configuring))
        return;
    if (on)
        showBubble();
    else
        m_env.bubble.hide();
}

// The id is assigned before setCamera, because runShowBubble passes m_cameraID to the bubble.
// Without an id the key is removed, so the next read gives none again.
void RecordingController::setCameraID(std::optional<QString> id)
{
    assign(m_cameraID, id, &RecordingController::cameraIDChanged);
    if (id)
        m_env.defaults.set(cameraIDKey, *id);
    else
        m_env.defaults.remove(cameraIDKey);
    // Chosen in the toolbar: the camera turns on and shows.
    if (m_state.is(Kind::Configuring))
        setCamera(true);
}

void RecordingController::chooseFolderPanel()
{
    // Blocks until the user has answered; a cancelled or empty choice leaves the folder, its name
    // and the saving switch untouched.
    const std::optional<QString> chosen = m_env.chooseFolder(m_folder);
    if (!chosen || chosen->isEmpty())
        return;
    assignFolder(*chosen);
    // The last part of the path, for display: /data/Takes gives Takes.
    assign(m_folderName, QFileInfo(*chosen).fileName(), &RecordingController::folderNameChanged);
    m_env.defaults.set(folderKey, *chosen);
    // Comes last, so slots on savesToFileChanged already see the new folder and name.
    setSavesToFile(true);
}

std::optional<QSizeF> RecordingController::recordedScreenPixels() const
{
    // A target without pixel sizes falls through to the search over the attached screens.
    if (m_target && m_target->screenPixels)
        return *m_target->screenPixels;
    std::optional<QSizeF> largest;
    for (const ScreenDisplay& display : m_env.screen.displays()) {
        // Frames are in logical units: 1920 by 1080 at scale 2 counts as 3840 by 2160.
        const QSizeF pixels = QSizeF(display.frame.size()) * display.scale;
        // Compares short sides, as the qualities do: 2560 by 1600 wins over 3440 by 1440. On a tie
        // the screen listed first stays.
        if (!largest || std::min(pixels.width(), pixels.height()) > std::min(largest->width(), largest->height()))
            largest = pixels;
    }
    return largest;
}

bool RecordingController::fits(RecordingQuality quality) const
{
    const std::optional<QSizeF> screen = recordedScreenPixels();
    // With no screen to compare against, no quality is ruled out.
    if (!screen)
        return true;
    // Halves away from zero: 2159.5 counts as 2160.
    return std::round(std::min(screen->width(), screen->height())) >= shortSide(quality);
}

int RecordingController::recordedShortSide(RecordingQuality quality) const
{
    const std::optional<QSizeF> screen = recordedScreenPixels();
    if (!screen)
        return shortSide(quality);
    // Sized as the recorder sizes its pictures, so that what is shown is what is recorded.
    const QSize recorded = ScreenRecorder::pixelSize(*screen, 1.0, shortSide(quality));
    return std::min(recorded.width(), recorded.height());
}

// Suppose the qualities have short sides of 720, 1080 and 2160. On a screen 900 high, 1080 stays
// because 720 records less than 900 and 2160 is not smaller than it; 2160 is refused because 1080
// also lies above the screen. On a screen 1080 high, 2160 is refused because 1080 fits and records
// the same.
bool RecordingController::canChoose(RecordingQuality quality) const
{
    // The chosen quality stays selectable even when it was picked on a larger screen.
    if (quality == m_quality || fits(quality))
        return true;
    // Above the screen, every quality records the screen at its own size: the smallest of them is kept
    // for that, unless one that fits already records the same.
    const int recorded = recordedShortSide(quality);
    for (const RecordingQuality other : allRecordingQualities) {
        if (other == quality)
            continue;
        // One that fits rules this quality out by recording the same short side, one that doesn't
        // fit by being smaller.
        if (fits(other) ? recordedShortSide(other) == recorded : shortSide(other) < shortSide(quality))
            return false;
    }
    return true;
}

}  // namespace corvane
