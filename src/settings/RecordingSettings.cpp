/*
 * Builds the page of recording defaults and ties its controls to the recording controller, and for
 * transcripts and summaries to the settings state. Clicks go straight to the owners' setters; the
 * page shows the result when the owner signals a change. Two refreshes share the work:
 * updateQualities() rebuilds the quality menu, which depends on the target and the screens, and
 * update() fills all other controls. Neither writes to an owner, so a refresh cannot change a
 * stored setting.
 */
#include "settings/RecordingSettings.h"

#include "pages/LanguageModelNote.h"
#include "recording/RecordingController.h"
#include "recording/panels/PanelText.h"
#include "settings/ScreenshotSettings.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "settings/SettingsState.h"
#include "speech/LanguageModelStatus.h"
#include "speech/Summarizer.h"
#include "ui/CorvaneButton.h"
#include "ui/MenuPicker.h"
#include "ui/SegmentedPicker.h"
#include "ui/Switch.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QtMath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

// The controls are made first, then the groups that place them, then the connections, and last the
// two refreshes that fill in the stored values. Each title is a local shared by a control and its
// row.
RecordingSettings::RecordingSettings(SettingsState& state, RecordingController& recording, QWidget* parent)
    : QWidget(parent), m_state(state), m_recording(recording)
{
    const QString qualityTitle = u"Quality"_s;
    const QString countdownTitle = u"Countdown"_s;
    const QString cursorTitle = u"Show mouse pointer"_s;
    const QString copyTitle = u"Copy link"_s;
    const QString transcribeTitle = u"Auto transcription"_s;
    const QString summarizeTitle = u"Auto summary"_s;
    const QString downloadTitle = u"Download automatically"_s;
    const QString systemAudioTitle = u"Record system audio"_s;
    const QString microphoneTitle = u"Record microphone"_s;
    const QString cameraTitle = u"Turn on the camera"_s;

    // Created without items; updateQualities() supplies them, as which ones are enabled can change
    // while the page is open.
    m_quality = new MenuPicker(qualityTitle);
    connect(m_quality, &MenuPicker::activated, this, [this](const QVariant& value) {
        if (const std::optional<RecordingQuality> quality = recordingQualityFromRaw(value.toString()))
            m_recording.setQuality(*quality);
    });
    m_countdown = new SegmentedPicker(countdownTitle);
    QList<SegmentedPicker::Item> countdowns;
    // Each segment carries its seconds as an int, which the handler below reads back with toInt().
    // The 0 is the choice without a countdown, and update() maps stored values below 0 onto it.
    for (const int seconds : {0, 3, 5, 10})
        countdowns.append({PanelText::countdownSegment(seconds), seconds});
    m_countdown->setItems(countdowns);
    connect(m_countdown, &SegmentedPicker::activated, this,
            [this](const QVariant& seconds) { m_recording.setCountdown(seconds.toInt()); });

    auto makeSwitch = [](const QString& title) { return new Switch(false, title); };
    m_cursor = makeSwitch(cursorTitle);
    m_copyLink = makeSwitch(copyTitle);
    m_transcribe = makeSwitch(transcribeTitle);
    m_summarize = makeSwitch(summarizeTitle);
    m_download = makeSwitch(downloadTitle);
    m_systemAudio = makeSwitch(systemAudioTitle);
    m_microphone = makeSwitch(microphoneTitle);
    m_camera = makeSwitch(cameraTitle);
    m_chooseFolder =
        new CorvaneButton(u"Choose folder"_s, {CorvaneButtonStyle::Kind::Secondary, CorvaneButtonStyle::Size::Small});
    // These connections run from the switch directly to the owner, with no update() after the
    // setter. A switch is therefore brought in line with the stored value by the owner's change
    // signal, and a new switch here needs its signal connected further down as well. The signal is
    // clicked, so setChecked() in update() does not come back to the setters.
    connect(m_cursor, &QAbstractButton::clicked, &recording, &RecordingController::setShowsCursor);
    connect(m_copyLink, &QAbstractButton::clicked, &recording, &RecordingController::setCopiesToClipboard);
    connect(m_transcribe, &QAbstractButton::clicked, &state, &SettingsState::setTranscribesRecordings);
    connect(m_summarize, &QAbstractButton::clicked, &state, &SettingsState::setSummarizesRecordings);
    connect(m_download, &QAbstractButton::clicked, &recording, &RecordingController::setSavesToFile);
    // Nothing is returned to the page from here: a newly chosen folder arrives through
    // folderChanged, and update() then rewrites the row's text.
    connect(m_chooseFolder, &QAbstractButton::clicked, &recording, &RecordingController::chooseFolderPanel);
    connect(m_systemAudio, &QAbstractButton::clicked, &recording, &RecordingController::setSystemAudio);
    connect(m_microphone, &QAbstractButton::clicked, &recording, &RecordingController::setMicrophone);
    connect(m_camera, &QAbstractButton::clicked, &recording, &RecordingController::setCamera);
    // Kept as a member and created with an empty detail, because the text names the current folder
    // and update() writes it again whenever that may have changed.
    m_downloadRow = new SettingRow(downloadTitle, QString(), {m_chooseFolder, m_download});

    auto* video = new SettingsGroup(
        u"Video"_s, std::nullopt,
        {new SettingRow(qualityTitle, u"Never upscales: options above your screen's resolution are turned off."_s,
                        {m_quality}),
         new RowDivider(), new SettingRow(countdownTitle, u"Before the recording starts."_s, {m_countdown}),
         new RowDivider(), new SettingRow(cursorTitle, u"The pointer shows up in the video."_s, {m_cursor})});
    auto* summarizeRow = new SettingRow(
        summarizeTitle, u"A short summary with the main points, made from the transcript, shown above it on the page."_s,
        {m_summarize});
    // Said where the switch is, as the Recordings page says it, while no language-model service is set up.
    summarizeRow->addNote(new LanguageModelNote(summarizeRow));
    auto* after = new SettingsGroup(
        u"After a recording"_s, std::nullopt,
        {new SettingRow(copyTitle,
                        u"The recording uploads to your account and its link goes to your clipboard. Anyone with the "
                        "link can watch it."_s,
                        {m_copyLink}),
         new RowDivider(),
         new SettingRow(transcribeTitle,
                        u"Every recording and uploaded video gets a transcript, shown under the video on its page."_s,
                        {m_transcribe}),
         new RowDivider(),
         summarizeRow,
         new RowDivider(), m_downloadRow});
    auto* sources = new SettingsGroup(
        u"Sources"_s, u"These are the defaults. You can change them in the recording bar each time."_s,
        {new SettingRow(systemAudioTitle, u"Videos, calls and anything else playing on your computer."_s,
                        {m_systemAudio}),
         new RowDivider(),
         new SettingRow(microphoneTitle, u"Your voice, from the default mic in Microphone."_s, {m_microphone}),
         new RowDivider(),
         new SettingRow(cameraTitle,
                        u"The bubble, from the default camera in Camera, shows up when you open the recording bar."_s,
                        {m_camera})});
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(SettingsState::contentSpacing);
    stack->addWidget(video);
    stack->addWidget(after);
    stack->addWidget(sources);

    // One slot serves all of these signals, so a single change refreshes every control update()
    // covers. The quality is left out, since its menu has its own refresh.
    for (const auto signal :
         {&RecordingController::countdownSecondsChanged, &RecordingController::showsCursorChanged,
          &RecordingController::copiesToClipboardChanged, &RecordingController::savesToFileChanged,
          &RecordingController::folderChanged, &RecordingController::systemAudioChanged,
          &RecordingController::microphoneChanged, &RecordingController::cameraChanged})
        connect(&recording, signal, this, &RecordingSettings::update);
    // What fits follows the recorded target and the screens attached.
    connect(&recording, &RecordingController::qualityChanged, this, &RecordingSettings::updateQualities);
    connect(&recording, &RecordingController::targetChanged, this, &RecordingSettings::updateQualities);
    connect(qApp, &QGuiApplication::screenAdded, this, &RecordingSettings::updateQualities);
    connect(qApp, &QGuiApplication::screenRemoved, this, &RecordingSettings::updateQualities);
    connect(&state, &SettingsState::stateChanged, this, &RecordingSettings::update);
    connect(&LanguageModelStatus::shared(), &LanguageModelStatus::missingChanged, this, &RecordingSettings::update);
    // Both calls are needed for the first fill: this one does not touch the switches, and update()
    // does not touch the quality.
    updateQualities();
    update();
}

// Builds the menu anew from all qualities, with the title and enabled state PanelText gives each
// for the current recording. The width is measured from the same list, so the button can grow or
// shrink when a screen comes or goes.
void RecordingSettings::updateQualities()
{
    QList<MenuPicker::Item> items;
    for (const RecordingQuality quality : allRecordingQualities) {
        const PanelText::QualityEntry entry = PanelText::qualityEntry(m_recording, quality, u" — above your screens"_s);
        items.append({entry.title, rawValue(quality), entry.enabled});
    }
    // The button is as wide as the choices it can show; the long titles of the turned-off ones stay in
    // the menu, so the row's detail keeps its room.
    const QString current = rawValue(m_recording.quality());
    // Measured in the button's own font; another font would give a width that does not suit the
    // text it draws.
    const QFontMetricsF metrics(m_quality->font());
    // Stays 0 if no quality is enabled, which leaves a button as wide as its padding and chevron.
    qreal widest = 0;
    for (const MenuPicker::Item& item : std::as_const(items)) {
        if (item.enabled)
            widest = std::max(widest, metrics.horizontalAdvance(item.title));
    }
    // The list is moved from here, so the measuring loop has to come first. The chosen value is
    // set again afterwards, against the new items.
    m_quality->setItems(std::move(items));
    // A stored quality that does not fit stays chosen, and can be chosen; the page never changes it.
    m_quality->setValue(current);
    // Text widths are fractions while a widget's width is whole pixels, so the sum is rounded up:
    // a widest title of 61.3 with 40 for padding and chevron makes 101.3, and the button gets 102.
    // Rounding down would leave the title short of room.
    m_quality->setFixedWidth(qCeil(2 * MenuPicker::horizontalPadding + widest + MenuPicker::chevronSpacing
                                   + MenuPicker::chevronSize));
}

// Copies the owners' current values into the controls, all but the quality. A stored countdown of
// -1 selects the segment for 0, while the stored value itself stays as it is.
void RecordingSettings::update()
{
    // Recordings start at once for any stored value of 0 or less.
    m_countdown->setValue(std::max(0, m_recording.countdownSeconds()));
    m_cursor->setChecked(m_recording.showsCursor());
    m_copyLink->setChecked(m_recording.copiesToClipboard());
    m_transcribe->setChecked(m_state.transcribesRecordings());
    // Without a language model no summary comes: the switch says so, and the choice stays stored.
    const bool canSummarize = Summarizer::canSummarize();
    // The switch is on when a summary is both possible and wanted. With the choice stored as on
    // and no model, it shows off and disabled; once missingChanged reports a model, the next
    // update() shows it on again.
    m_summarize->setChecked(canSummarize && m_state.summarizesRecordings());
    m_summarize->setEnabled(canSummarize);
    m_download->setChecked(m_recording.savesToFile());
    // A folder whose name comes back as "Movies" gives "Also save the video to Movies on this
    // computer." The text is written whether or not the download switch is on.
    m_downloadRow->setDetail(u"Also save the video to "_s + ScreenshotSettings::folderName(m_recording.folder())
                             + u" on this computer."_s);
    m_systemAudio->setChecked(m_recording.systemAudio());
    m_microphone->setChecked(m_recording.microphone());
    m_camera->setChecked(m_recording.camera());
}

}  // namespace corvane
