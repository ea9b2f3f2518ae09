#pragma once

#include <QWidget>

namespace corvane {

class CorvaneButton;
class MenuPicker;
class RecordingController;
class SegmentedPicker;
class SettingRow;
class SettingsState;
class Switch;

// The recording page: the video, after-recording and source defaults of screen recordings. Every
// control but the two automatic ones shows a property of the recording controller and changes it
// through its setter, so a change made in the recording bar shows at once; the automatic transcript
// and summary are preferences of their own.
class RecordingSettings final : public QWidget {
    Q_OBJECT

public:
    RecordingSettings(SettingsState& state, RecordingController& recording, QWidget* parent = nullptr);

    [[nodiscard]] MenuPicker* qualityPicker() const { return m_quality; }
    [[nodiscard]] SegmentedPicker* countdownPicker() const { return m_countdown; }
    [[nodiscard]] Switch* cursorSwitch() const { return m_cursor; }
    [[nodiscard]] Switch* copyLinkSwitch() const { return m_copyLink; }
    [[nodiscard]] Switch* transcribeSwitch() const { return m_transcribe; }
    [[nodiscard]] Switch* summarizeSwitch() const { return m_summarize; }
    [[nodiscard]] Switch* downloadSwitch() const { return m_download; }
    [[nodiscard]] CorvaneButton* chooseFolderButton() const { return m_chooseFolder; }
    [[nodiscard]] SettingRow* downloadRow() const { return m_downloadRow; }
    [[nodiscard]] Switch* systemAudioSwitch() const { return m_systemAudio; }
    [[nodiscard]] Switch* microphoneSwitch() const { return m_microphone; }
    [[nodiscard]] Switch* cameraSwitch() const { return m_camera; }

private:
    void updateQualities();
    void update();

    SettingsState& m_state;
    RecordingController& m_recording;
    MenuPicker* m_quality;
    SegmentedPicker* m_countdown;
    Switch* m_cursor;
    Switch* m_copyLink;
    Switch* m_transcribe;
    Switch* m_summarize;
    Switch* m_download;
    CorvaneButton* m_chooseFolder;
    SettingRow* m_downloadRow;
    Switch* m_systemAudio;
    Switch* m_microphone;
    Switch* m_camera;
};

}  // namespace corvane
