#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>

namespace corvane {

class MenuPicker;
class NotetakerController;
class SettingsState;
class Switch;

// The notetaker page: the sources a note records, live transcription and the summary, meeting
// detection, stopping with the call and the longest a note may run. Each row shows the controller's
// value and changes it only through the controller, which stores it; "Auto summary" alone is a stored
// preference the notes store reads, written here directly. The page keeps no state of its own, so a
// change made elsewhere (the running note's source switches) shows at once.
class NotetakerSettings final : public QWidget {
    Q_OBJECT

public:
    NotetakerSettings(SettingsState& state, NotetakerController& notetaker, QWidget* parent = nullptr);

    [[nodiscard]] Switch* microphoneSwitch() const { return m_microphone; }
    [[nodiscard]] Switch* systemAudioSwitch() const { return m_systemAudio; }
    [[nodiscard]] Switch* transcribeLiveSwitch() const { return m_transcribeLive; }
    [[nodiscard]] Switch* summarySwitch() const { return m_summary; }
    [[nodiscard]] Switch* autoDetectSwitch() const { return m_autoDetect; }
    [[nodiscard]] Switch* stopWhenCallEndsSwitch() const { return m_stopWhenCallEnds; }
    [[nodiscard]] MenuPicker* lengthPicker() const { return m_length; }

    // The picker's value for a stored length: 0 and below mean no limit; any other value is shown as
    // it is, matching an item or not.
    [[nodiscard]] static QVariant lengthChoice(qint64 minutes);
    // What the picker shows for a length none of its items has: "90 min".
    [[nodiscard]] static QString lengthPlaceholder(qint64 minutes);

private:
    void update();

    SettingsState& m_state;
    NotetakerController& m_notetaker;
    Switch* m_microphone;
    Switch* m_systemAudio;
    Switch* m_transcribeLive;
    Switch* m_summary;
    Switch* m_autoDetect;
    Switch* m_stopWhenCallEnds;
    MenuPicker* m_length;
};

}  // namespace corvane
