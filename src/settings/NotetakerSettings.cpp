/*
 * Builds the notetaker page from switches and one length picker, and keeps them in step with the
 * values held elsewhere. A click goes to a setter on the controller, or on the settings state for
 * the summary, and update() then reads the values back into the controls. The same update() runs
 * when the controller, the settings state or the language-model status signals a change, so a
 * change from outside takes the same path as a click. Nothing is cached here: what a control shows
 * is what its owner answered at the last update().
 */
#include "settings/NotetakerSettings.h"

#include "notetaker/NotetakerController.h"
#include "pages/LanguageModelNote.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "settings/SettingsState.h"
#include "speech/LanguageModelStatus.h"
#include "speech/Summarizer.h"
#include "ui/MenuPicker.h"
#include "ui/Switch.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// A row's switch, named after its row; a click asks, and the switch then shows what the owner holds.
Switch* rowSwitch(const QString& title, QWidget* receiver, std::function<void(bool)> change)
{
    // The switch starts off whatever is stored; the page's first update() gives it its real
    // position.
    auto* control = new Switch(false, title);
    // Bound to clicked, which Qt emits for a user's click but not for setChecked(). With toggled
    // instead, each setChecked() in update() that changes a switch would call the setter again.
    // The receiver is the connection's context, so the callback, which captures the page, cannot
    // run after the page is gone.
    QObject::connect(control, &QAbstractButton::clicked, receiver, std::move(change));
    return control;
}

// Gives the picker's items and the stored length the same variant type, qint64, so that both sides
// of a comparison are alike. A bare 60 would otherwise become an int variant.
QVariant minutesValue(qint64 minutes)
{
    return QVariant::fromValue<qint64>(minutes);
}

}  // namespace

// Works in a fixed order: controls, groups that place them, layout, connections, then the first
// update(). The titles are locals because each is used twice, as the control's name and as its
// row's title, and the two must not drift apart.
NotetakerSettings::NotetakerSettings(SettingsState& state, NotetakerController& notetaker, QWidget* parent)
    : QWidget(parent), m_state(state), m_notetaker(notetaker)
{
    const QString microphoneTitle = u"Record microphone"_s;
    const QString systemAudioTitle = u"Record system audio"_s;
    const QString transcribeTitle = u"Transcribe live"_s;
    const QString summaryTitle = u"Auto summary"_s;
    const QString detectTitle = u"Auto detect meetings"_s;
    const QString stopTitle = u"Stop Notetaker when a call ends"_s;
    const QString lengthTitle = u"Maximum recording length"_s;

    // The click has already flipped the switch by itself. Calling update() after the setter puts
    // it back to what the controller holds, even if the setter changed nothing and no signal came,
    // and also renews which source switch is locked. The handlers below follow the same pattern.
    m_microphone = rowSwitch(microphoneTitle, this, [this](bool on) {
        m_notetaker.setRecordsMicrophone(on);
        update();
    });
    m_systemAudio = rowSwitch(systemAudioTitle, this, [this](bool on) {
        m_notetaker.setRecordsSystemAudio(on);
        update();
    });
    m_transcribeLive = rowSwitch(transcribeTitle, this, [this](bool on) {
        m_notetaker.setTranscribesLive(on);
        update();
    });
    m_summary = rowSwitch(summaryTitle, this, [this](bool on) {
        m_state.setSummarizesNotes(on);
        update();
    });
    m_autoDetect = rowSwitch(detectTitle, this, [this](bool on) {
        m_notetaker.setAutoDetectsMeetings(on);
        update();
    });
    m_stopWhenCallEnds = rowSwitch(stopTitle, this, [this](bool on) {
        m_notetaker.setStopsWhenCallEnds(on);
        update();
    });
    m_length = new MenuPicker(lengthTitle);
    // The values are minutes, and 0 stands for no limit, the same value lengthChoice() returns for
    // 0 and below. A new item needs its length in minutes here and nothing else.
    m_length->setItems({{u"1 hour"_s, minutesValue(60)},
                        {u"2 hours"_s, minutesValue(120)},
                        {u"3 hours"_s, minutesValue(180)},
                        {u"4 hours"_s, minutesValue(240)},
                        {u"No limit"_s, minutesValue(0)}});
    connect(m_length, &MenuPicker::activated, this, [this](const QVariant& minutes) {
        m_notetaker.setMaxLengthMinutes(minutes.toLongLong());
        update();
    });

    auto* record = new SettingsGroup(
        u"Record"_s,
        u"These are the defaults. You can turn each one on or off in the note while it records. At least one stays on."_s,
        {new SettingRow(microphoneTitle,
                        u"Your voice, from the default mic in Microphone. You can switch it in the note."_s,
                        {m_microphone}),
         new RowDivider(),
         new SettingRow(systemAudioTitle,
                        u"What's playing on this computer: the others in a call, a video, a class. In a detected "
                        "meeting, only the call's app."_s,
                        {m_systemAudio})});
    auto* summaryRow = new SettingRow(summaryTitle,
                                      u"When the note ends: the gist, the decisions, the next steps and what's still "
                                      "open, from the transcript and your thoughts."_s,
                                      {m_summary});
    // Said where the switch is, as the notes say it, while no language-model service is set up.
    summaryRow->addNote(new LanguageModelNote(summaryRow));
    auto* transcription = new SettingsGroup(
        u"Transcription"_s,
        u"Uses your backend's speech recognition: the local backend's offline recogniser, or the service it is set "
        "to use. You are your mic; everyone else is the system audio."_s,
        {new SettingRow(transcribeTitle,
                        u"What's said shows up in the note while it records, a second or so behind. Applies to "
                        "the next note."_s,
                        {m_transcribeLive}),
         new RowDivider(),
         summaryRow});
    auto* meetings = new SettingsGroup(
        u"Meetings"_s, std::nullopt,
        {new SettingRow(detectTitle,
                        u"Asks if you want to take notes when a call starts. When off, start a note with its "
                        "shortcut, from the tray icon or the Notetaker page."_s,
                        {m_autoDetect}),
         new RowDivider(),
         new SettingRow(stopTitle,
                        u"When off, the note pauses when the call ends, and Resume keeps going in the same note."_s,
                        {m_stopWhenCallEnds}),
         new RowDivider(),
         new SettingRow(lengthTitle,
                        u"Notetaker stops at this length, with a warning 5 minutes before. The note is saved."_s,
                        {m_length})});

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(SettingsState::contentSpacing);
    stack->addWidget(record);
    stack->addWidget(transcription);
    stack->addWidget(meetings);

    // Two loops, because a braced list must hold pointers of one type: these signals are named
    // through LiveNoteControl, the next ones through NotetakerController.
    for (const auto changed : {&LiveNoteControl::recordsMicrophoneChanged, &LiveNoteControl::recordsSystemAudioChanged,
                               &LiveNoteControl::transcribesLiveChanged})
        connect(&notetaker, changed, this, &NotetakerSettings::update);
    for (const auto changed : {&NotetakerController::autoDetectsMeetingsChanged,
                               &NotetakerController::stopsWhenCallEndsChanged,
                               &NotetakerController::maxLengthMinutesChanged})
        connect(&notetaker, changed, this, &NotetakerSettings::update);
    // "Auto summary" follows its key, whoever writes it, and whether a summary can be made at all.
    connect(&state, &SettingsState::stateChanged, this, &NotetakerSettings::update);
    connect(&LanguageModelStatus::shared(), &LanguageModelStatus::missingChanged, this, &NotetakerSettings::update);
    // The controls were created without their stored values, so this first call must come after
    // all of them exist.
    update();
}

// With -30 or 0 the result is 0, the value of "No limit"; 120 is the value of "2 hours"; 90 passes
// through unchanged and equals no item, which is when the text of lengthPlaceholder() is needed.
QVariant NotetakerSettings::lengthChoice(qint64 minutes)
{
    // The controller treats 0 and below alike: no limit.
    return minutesValue(minutes <= 0 ? 0 : minutes);
}

QString NotetakerSettings::lengthPlaceholder(qint64 minutes)
{
    return QString::number(minutes) + u" min"_s;
}

// Reads from the owners and writes to the controls, never the other way, so it can run at any time
// and as often as signals arrive.
void NotetakerSettings::update()
{
    const bool microphone = m_notetaker.recordsMicrophone();
    const bool systemAudio = m_notetaker.recordsSystemAudio();
    m_microphone->setChecked(microphone);
    m_systemAudio->setChecked(systemAudio);
    // The last source on cannot be turned off.
    m_microphone->setEnabled(!(microphone && !systemAudio));
    // With the microphone on and system audio off, the microphone's switch is locked and this one
    // stays free. With both on, or both off, neither is locked, so a state with no source can
    // still be left by a click.
    m_systemAudio->setEnabled(!(systemAudio && !microphone));
    m_transcribeLive->setChecked(m_notetaker.transcribesLive());
    // Without a language model no summary comes: the switch says so, and the choice stays stored.
    const bool canSummarize = Summarizer::canSummarize();
    // If the stored choice is on but no summary can be made, the switch shows off and is disabled.
    // A disabled button takes no clicks, so the stored choice is not overwritten and shows again
    // once a model is there.
    m_summary->setChecked(canSummarize && m_state.summarizesNotes());
    m_summary->setEnabled(canSummarize);
    m_autoDetect->setChecked(m_notetaker.autoDetectsMeetings());
    m_stopWhenCallEnds->setChecked(m_notetaker.stopsWhenCallEnds());
    const qint64 minutes = m_notetaker.maxLengthMinutes();
    // Set on each update, whether or not an item matches. A stored 90 gives "90 min" together with
    // a value no item has; a stored 0 gives "0 min", but there the value is that of "No limit".
    m_length->setPlaceholder(lengthPlaceholder(minutes));
    m_length->setValue(lengthChoice(minutes));
}

}  // namespace corvane
