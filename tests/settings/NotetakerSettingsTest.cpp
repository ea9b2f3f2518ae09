// The notetaker page over the real controller: what it shows of the controller, and what each control
// changes through it.
#include "SettingsFixture.h"

#include "pages/LanguageModelNote.h"
#include "settings/NotetakerSettings.h"
#include "settings/SettingRow.h"
#include "speech/LanguageModelStatus.h"
#include "ui/MenuPicker.h"
#include "ui/Switch.h"

#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>

#include <limits>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

const QString microphoneKey = u"notetaker.microphone"_s;
const QString systemAudioKey = u"notetaker.systemAudio"_s;
const QString maxLengthKey = u"notetaker.maxLength"_s;

class NotetakerSettingsTest : public SettingsFixture {
protected:
    // The page over a notetaker that has read the settings stored so far.
    NotetakerSettings& showPage()
    {
        notetaker();
        storeSettingsPage(defaults, SettingsPage::Notetaker);
        SettingsView& view = showView();
        auto* page = qobject_cast<NotetakerSettings*>(view.content());
        EXPECT_NE(page, nullptr);
        return *page;
    }

    // Every preference signal of the controller, counted together.
    int controllerSignals()
    {
        return int(micSpy->count() + systemSpy->count() + liveSpy->count() + detectSpy->count() + stopSpy->count()
                   + lengthSpy->count());
    }
    void spyOnController()
    {
        NotetakerController& c = notetaker();
        micSpy.emplace(&c, &LiveNoteControl::recordsMicrophoneChanged);
        systemSpy.emplace(&c, &LiveNoteControl::recordsSystemAudioChanged);
        liveSpy.emplace(&c, &LiveNoteControl::transcribesLiveChanged);
        detectSpy.emplace(&c, &NotetakerController::autoDetectsMeetingsChanged);
        stopSpy.emplace(&c, &NotetakerController::stopsWhenCallEndsChanged);
        lengthSpy.emplace(&c, &NotetakerController::maxLengthMinutesChanged);
    }
    std::optional<QSignalSpy> micSpy, systemSpy, liveSpy, detectSpy, stopSpy, lengthSpy;
};

TEST_F(NotetakerSettingsTest, AFreshInstallShowsTheDefaults)
{
    NotetakerSettings& page = showPage();
    EXPECT_TRUE(page.microphoneSwitch()->isChecked());
    EXPECT_TRUE(page.systemAudioSwitch()->isChecked());
    EXPECT_TRUE(page.transcribeLiveSwitch()->isChecked());
    EXPECT_TRUE(page.summarySwitch()->isChecked());
    EXPECT_TRUE(page.autoDetectSwitch()->isChecked());
    EXPECT_FALSE(page.stopWhenCallEndsSwitch()->isChecked());
    EXPECT_EQ(page.lengthPicker()->currentText(), u"2 hours"_s);
    EXPECT_EQ(page.lengthPicker()->currentIndex(), 1);
    // Showing the page stores nothing.
    EXPECT_FALSE(defaults.contains(maxLengthKey));
    EXPECT_FALSE(defaults.contains(MeetingStore::summarizeKey));
}

// At least one source stays on: the switch of the only source on is disabled, and clicking it changes
// nothing; turning the other one on or off moves the lock.
TEST_F(NotetakerSettingsTest, TheOnlySourceOnCannotBeTurnedOff)
{
    enum Source { Microphone, SystemAudio };
    const struct {
        const char* name;
        bool microphone, systemAudio;
        bool microphoneEnabled, systemAudioEnabled;
        Source click;
        bool microphoneAfter, systemAudioAfter;
        bool microphoneEnabledAfter, systemAudioEnabledAfter;
    } cases[] = {
        {"both on, microphone turned off", true, true, true, true, Microphone, false, true, true, false},
        {"both on, system audio turned off", true, true, true, true, SystemAudio, true, false, false, true},
        {"microphone only, its switch clicked", true, false, false, true, Microphone, true, false, false, true},
        {"microphone only, system audio turned on", true, false, false, true, SystemAudio, true, true, true, true},
        {"system audio only, its switch clicked", false, true, true, false, SystemAudio, false, true, true, false},
        {"system audio only, microphone turned on", false, true, true, false, Microphone, true, true, true, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        dropNotetaker();  // a controller reads the sources once, when it is made
        defaults.set(microphoneKey, row.microphone);
        defaults.set(systemAudioKey, row.systemAudio);
        NotetakerSettings& page = showPage();
        EXPECT_EQ(page.microphoneSwitch()->isChecked(), row.microphone);
        EXPECT_EQ(page.systemAudioSwitch()->isChecked(), row.systemAudio);
        EXPECT_EQ(page.microphoneSwitch()->isEnabled(), row.microphoneEnabled);
        EXPECT_EQ(page.systemAudioSwitch()->isEnabled(), row.systemAudioEnabled);

        QTest::mouseClick(row.click == Microphone ? page.microphoneSwitch() : page.systemAudioSwitch(),
                          Qt::LeftButton);
        EXPECT_EQ(notetaker().recordsMicrophone(), row.microphoneAfter);
        EXPECT_EQ(notetaker().recordsSystemAudio(), row.systemAudioAfter);
        EXPECT_EQ(page.microphoneSwitch()->isChecked(), row.microphoneAfter);
        EXPECT_EQ(page.systemAudioSwitch()->isChecked(), row.systemAudioAfter);
        EXPECT_EQ(page.microphoneSwitch()->isEnabled(), row.microphoneEnabledAfter);
        EXPECT_EQ(page.systemAudioSwitch()->isEnabled(), row.systemAudioEnabledAfter);
        EXPECT_EQ(defaults.boolValue(microphoneKey, true), row.microphoneAfter);
        EXPECT_EQ(defaults.boolValue(systemAudioKey, true), row.systemAudioAfter);
    }
}

// Whatever integer the account brought, the picker shows it without touching it: 0 and below as
// "No limit", a length it has no item for as its minutes.
TEST_F(NotetakerSettingsTest, TheLengthPickerShowsAnyStoredMinutesAndStoresNothingUntilAChoice)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    const struct {
        qint64 stored;
        QString shown;
        std::optional<qsizetype> item;
    } cases[] = {
        {60, u"1 hour"_s, 0},        {120, u"2 hours"_s, 1},      {180, u"3 hours"_s, 2},
        {240, u"4 hours"_s, 3},      {0, u"No limit"_s, 4},       {-5, u"No limit"_s, 4},
        {90, u"90 min"_s, std::nullopt}, {largest, u"9223372036854775807 min"_s, std::nullopt},
    };
    for (const auto& [stored, shown, item] : cases) {
        SCOPED_TRACE(stored);
        dropNotetaker();
        defaults.set(maxLengthKey, QVariant::fromValue<qint64>(stored));
        NotetakerSettings& page = showPage();
        MenuPicker* picker = page.lengthPicker();
        EXPECT_EQ(picker->currentText(), shown);
        EXPECT_EQ(picker->currentIndex(), item);
        QStringList checked;
        for (QAction* action : picker->menu()->actions())
            if (action->isChecked())
                checked << action->text();
        EXPECT_EQ(checked, item ? QStringList{shown} : QStringList{});
        EXPECT_EQ(defaults.integer(maxLengthKey, 0), stored);
        EXPECT_EQ(notetaker().maxLengthMinutes(), stored);
    }
}

TEST_F(NotetakerSettingsTest, ALengthChoiceGoesThroughTheController)
{
    defaults.set(maxLengthKey, QVariant::fromValue<qint64>(90));
    NotetakerSettings& page = showPage();
    QSignalSpy changes(&notetaker(), &NotetakerController::maxLengthMinutesChanged);
    for (const auto& [title, minutes] : {std::pair{u"No limit"_s, qint64(0)}, std::pair{u"1 hour"_s, qint64(60)}}) {
        SCOPED_TRACE(title.toStdString());
        choose(*page.lengthPicker(), title);
        EXPECT_EQ(notetaker().maxLengthMinutes(), minutes);
        EXPECT_EQ(defaults.kind(maxLengthKey), Defaults::Kind::Integer);
        EXPECT_EQ(defaults.integer(maxLengthKey, -1), minutes);
        EXPECT_EQ(page.lengthPicker()->currentText(), title);
    }
    EXPECT_EQ(changes.count(), 2);
}

// "Auto summary" is the notes store's preference: the switch writes its key and nothing else, and
// shows whatever the key holds, from wherever it was written.
TEST_F(NotetakerSettingsTest, AutoSummaryWritesItsKeyWithoutTheController)
{
    NotetakerSettings& page = showPage();
    spyOnController();
    QSignalSpy written(&defaults, &Defaults::changed);
    QTest::mouseClick(page.summarySwitch(), Qt::LeftButton);
    EXPECT_EQ(defaults.kind(MeetingStore::summarizeKey), Defaults::Kind::Bool);
    EXPECT_FALSE(defaults.boolValue(MeetingStore::summarizeKey, true));
    EXPECT_FALSE(page.summarySwitch()->isChecked());
    ASSERT_EQ(written.count(), 1);
    EXPECT_EQ(written.first().first().toString(), MeetingStore::summarizeKey);
    EXPECT_EQ(controllerSignals(), 0);

    defaults.set(MeetingStore::summarizeKey, true);
    EXPECT_TRUE(page.summarySwitch()->isChecked());
    defaults.set(MeetingStore::summarizeKey, false);
    EXPECT_FALSE(page.summarySwitch()->isChecked());
    // The notes store reads anything but a Boolean as on; so does the switch.
    defaults.set(MeetingStore::summarizeKey, u"no"_s);
    EXPECT_TRUE(page.summarySwitch()->isChecked());
}

// Both "Auto summary" rows, of notes and of recordings, say under the switch that summaries need a
// language-model service while none is set up, in the words the notes and the Recordings page use, and
// say nothing of it once one answers. Meanwhile neither switch promises a summary: each shows off and
// cannot be turned on, and the choice stored stays as it was, to show again once a model is there.
TEST_F(NotetakerSettingsTest, AutoSummarySaysItNeedsALanguageModelServiceWhereTheSwitchIs)
{
    notetaker();
    recording();
    const auto restore = qScopeGuard([] { LanguageModelStatus::shared().setMissing(false); });
    for (const SettingsPage shown : {SettingsPage::Notetaker, SettingsPage::Recording}) {
        SCOPED_TRACE(int(shown));
        storeSettingsPage(defaults, shown);
        SettingsView& view = showView();
        QWidget* page = view.content();
        ASSERT_NE(page, nullptr);
        const QList<LanguageModelNote*> notes = page->findChildren<LanguageModelNote*>();
        ASSERT_EQ(notes.size(), 1);
        auto* row = qobject_cast<SettingRow*>(notes.first()->parentWidget());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->title(), u"Auto summary"_s);
        const auto* text = notes.first()->findChild<QLabel*>(u"languageModelNoteText"_s);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), LanguageModelStatus::explanation());
        auto* summary = row->findChild<Switch*>();
        ASSERT_NE(summary, nullptr);
        const QStringList keys = defaults.keys();
        for (const bool missing : {true, false, true, false}) {
            LanguageModelStatus::shared().setMissing(missing);
            settleView();
            EXPECT_EQ(notes.first()->isVisibleTo(page), missing);
            EXPECT_EQ(summary->isChecked(), !missing);
            EXPECT_EQ(summary->isEnabled(), !missing);
            if (missing) {
                QTest::mouseClick(summary, Qt::LeftButton);
                EXPECT_FALSE(summary->isChecked());
            }
        }
        EXPECT_EQ(defaults.keys(), keys) << "nothing stored";
    }
}

// A setter called from elsewhere (the running note's source switches, settings from the account) shows
// on the page at once.
TEST_F(NotetakerSettingsTest, AChangeMadeElsewhereShowsAtOnce)
{
    NotetakerSettings& page = showPage();
    NotetakerController& c = notetaker();
    c.setRecordsMicrophone(false);
    EXPECT_FALSE(page.microphoneSwitch()->isChecked());
    EXPECT_FALSE(page.systemAudioSwitch()->isEnabled());
    c.setTranscribesLive(false);
    EXPECT_FALSE(page.transcribeLiveSwitch()->isChecked());
    c.setAutoDetectsMeetings(false);
    EXPECT_FALSE(page.autoDetectSwitch()->isChecked());
    c.setStopsWhenCallEnds(true);
    EXPECT_TRUE(page.stopWhenCallEndsSwitch()->isChecked());
    c.setMaxLengthMinutes(240);
    EXPECT_EQ(page.lengthPicker()->currentText(), u"4 hours"_s);
    c.setMaxLengthMinutes(45);
    EXPECT_EQ(page.lengthPicker()->currentText(), u"45 min"_s);
    EXPECT_EQ(page.lengthPicker()->currentIndex(), std::nullopt);
}

TEST_F(NotetakerSettingsTest, ClickingEachSwitchGoesThroughTheController)
{
    NotetakerSettings& page = showPage();
    NotetakerController& c = notetaker();
    QTest::mouseClick(page.transcribeLiveSwitch(), Qt::LeftButton);
    EXPECT_FALSE(c.transcribesLive());
    EXPECT_FALSE(defaults.boolValue(u"notetaker.transcribeLive"_s, true));
    QTest::mouseClick(page.autoDetectSwitch(), Qt::LeftButton);
    EXPECT_FALSE(c.autoDetectsMeetings());
    EXPECT_FALSE(defaults.boolValue(u"notetaker.autoDetect"_s, true));
    QTest::mouseClick(page.stopWhenCallEndsSwitch(), Qt::LeftButton);
    EXPECT_TRUE(c.stopsWhenCallEnds());
    EXPECT_TRUE(defaults.boolValue(u"notetaker.stopWhenCallEnds"_s, false));
    EXPECT_TRUE(page.stopWhenCallEndsSwitch()->isChecked());
}

TEST_F(NotetakerSettingsTest, WithoutARunningNotetakerThePageIsItsTitleAlone)
{
    storeSettingsPage(defaults, SettingsPage::Notetaker);
    SettingsView& view = showView();
    EXPECT_EQ(view.pageTitle(), u"Notetaker"_s);
    EXPECT_EQ(view.content(), nullptr);
}

}  // namespace
}  // namespace corvane::test
