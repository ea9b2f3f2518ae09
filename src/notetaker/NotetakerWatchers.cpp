// The two watches of a running note: the microphone's silence and the note's length.
#include "notetaker/NotetakerController.h"

#include "foundation/Log.h"
#include "notetaker/NoteCapture.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// Clock readings are unsigned nanoseconds, so a span needs the same unit before it is compared
// with their difference: 60 s becomes 60,000,000,000.
std::uint64_t spanNanoseconds(std::chrono::seconds span)
{
    return static_cast<std::uint64_t>(std::chrono::nanoseconds(span).count());
}

}  // namespace

// The flag keeps later passes from raising the warning again; the direct call clears it now
// instead of at the next pass.
void NotetakerController::dismissSilenceWarning()
{
    m_silenceWarningDismissed = true;
    setMicSeemsSilent(false);
}

void NotetakerController::watchMicrophone()
{
    // Cancelling first leaves one pass pending however often this is called, and the fresh start
    // time keeps earlier silence from counting.
    stopMicrophoneWatch();
    m_lastHeardAt = clock().uptimeNanoseconds();
    scheduleMicrophonePass();
}

void NotetakerController::scheduleMicrophonePass()
{
    m_micWatch = clock().schedule(micWatchInterval, this, [this] {
        // Emptied before the pass runs: this booking is spent, and a watch started during the pass
        // then shows up as a new one, so no second chain is booked below.
        m_micWatch.reset();
        if (m_state != State::Recording)
            return;
        microphonePass();
        if (m_state == State::Recording && !m_micWatch)
            scheduleMicrophonePass();
    });
}

void NotetakerController::stopMicrophoneWatch()
{
    if (m_micWatch)
        clock().cancel(*std::exchange(m_micWatch, std::nullopt));
}

void NotetakerController::microphonePass()
{
    // A change of the application's microphone reaches a note without its own choice here.
    if (const std::optional<QString> wanted = wantedMicrophone(); wanted != m_services.capture.preferredDeviceUID())
        m_services.capture.followDevice(wanted);
    updateMicSource();
    const bool silent = !m_silenceWarningDismissed &&
                        clock().uptimeNanoseconds() - m_lastHeardAt > spanNanoseconds(silenceLimit);
    if (silent == m_micSeemsSilent)
        return;
    setMicSeemsSilent(silent);
    if (silent)
        Log::info(u"notetaker: 1 min sem som no mic ("_s + m_micName.value_or(u"-"_s) + u')');
}

void NotetakerController::watchLength()
{
    stopLengthWatch();
    setNearMaxLength(false);
    scheduleLengthPass();
}

void NotetakerController::scheduleLengthPass()
{
    m_lengthWatch = clock().schedule(lengthWatchInterval, this, [this] {
        m_lengthWatch.reset();
        // Idle alone ends this chain, so it runs on through a pause, unlike the microphone's,
        // which needs Recording.
        if (m_state == State::Idle)
            return;
        if (lengthPass() && m_state != State::Idle && !m_lengthWatch)
            scheduleLengthPass();
    });
}

void NotetakerController::stopLengthWatch()
{
    if (m_lengthWatch)
        clock().cancel(*std::exchange(m_lengthWatch, std::nullopt));
}

// Returns false only after ending the note, which stops the chain. With no limit (below 1) or no
// duration yet it returns true, so a later pass can pick up either.
bool NotetakerController::lengthPass()
{
    const std::optional<double> recorded = recordedDuration();
    if (m_maxLengthMinutes < 1 || !recorded) {
        setNearMaxLength(false);
        return true;
    }
    // In doubles: any stored number of minutes makes a limit, the largest ones beyond any recording.
    const double limit = static_cast<double>(m_maxLengthMinutes) * 60.0;
    if (*recorded >= limit) {
        Log::info(u"notetaker: chegou no limite de "_s + QString::number(m_maxLengthMinutes) + u" min"_s);
        endNote();
        return false;
    }
    setNearMaxLength(*recorded >= limit - nearMaxLengthMargin);
    return true;
}

}  // namespace corvane
