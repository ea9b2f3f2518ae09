/*
 * Checks the tray menu that MenuBarContent builds from a MenuState, and what its items do when
 * triggered. A test fills a state, passes it to update(), turns the resulting QMenu into text
 * lines with describe() and compares them with the expected list. For clicks it finds an item by
 * its text, triggers it and reads the log that recordingCommands() writes to, or the window calls
 * and effects of the fake parts. Time moves only through ManualClock and key names come from a
 * fixed table, so results depend neither on the machine's keyboard nor on real waiting. The last
 * test skips the menu and checks how one shortcut becomes a key equivalent or a title suffix.
 */
#include "app/AppDelegate.h"
#include "app/AppRouter.h"
#include "app/FakeAppParts.h"
#include "app/MenuBarContent.h"
#include "app/MenuShortcut.h"
#include "app/NotetakerBridge.h"
#include "app/TrayIcon.h"
#include "notetaker/NotetakerHarness.h"
#include "foundation/Clock.h"
#include "platform/KeyboardLayout.h"

#include <QAction>
#include <QCoreApplication>
#include <QHash>
#include <QMenu>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// A US-like layout for the keys the default shortcuts and these tests use (Mac key codes).
class TableLayout final : public KeyboardLayout {
public:
    // Codes that the tests use but this table omits, such as 49, 36, 117, 122, 123 and 105, yield
    // nullopt. The names expected for them ("Space", "Return", "F1", "key 105") therefore have to
    // come from somewhere other than the layout.
    QHash<std::int64_t, QString> characters{{0, u"a"_s},  {17, u"t"_s}, {19, u"2"_s}, {20, u"3"_s},
                                            {21, u"4"_s}, {22, u"6"_s}, {23, u"5"_s}, {45, u"n"_s},
                                            {8, u"c"_s},  {50, u"`"_s}};
    std::optional<QString> character(std::int64_t keyCode) const override
    {
        const auto found = characters.constFind(keyCode);
        // The explicit optional gives both branches of the conditional one type; nullopt and a
        // bare QString have none in common.
        return found == characters.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
};

// One line per item: "---" for a separator, "[x] " when marked, "(off) " when disabled, "›" after a
// submenu's title, and the key equivalent in braces.
QStringList describe(const QMenu& menu)
{
    // Lines follow the order of the menu's actions, so comparing two lists checks position as well
    // as content. Submenus are not entered; a test describes them separately through
    // action->menu().
    QStringList lines;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            lines.append(u"---"_s);
            continue;
        }
        QString line;
        // The order of the prefixes is part of the expected texts: a disabled, marked item reads
        // "(off) [x] Headset (disconnected)".
        if (!action->isEnabled())
            line += u"(off) "_s;
        if (action->isCheckable() && action->isChecked())
            line += u"[x] "_s;
        // The raw text is kept, so an escaped "&&" and a tab before a shortcut suffix both appear
        // in the expected lines.
        line += action->text();
        if (action->menu())
            line += u" ›"_s;
        // PortableText gives the same spelling on each platform and in each language, which the
        // literal "{Ctrl+Q}" relies on.
        if (!action->shortcut().isEmpty())
            line += u" {"_s + action->shortcut().toString(QKeySequence::PortableText) + u'}';
        lines.append(line);
    }
    return lines;
}

// Compares the raw action text, without the marks and braces that describe() adds: "New idea"
// finds the item listed as "New idea {Alt+Shift+2}", while dictation needs its "\tMenu+Space"
// because that suffix belongs to the text. Returns the first match at this level of the menu, or
// nullptr.
QAction* findAction(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Commands in the order they ran, one entry per call, with the argument after a colon where there
// is one.
struct Calls {
    QStringList log;
};

// The lambdas hold a reference to calls, so it must outlive the returned commands and whatever
// they are moved into.
MenuCommands recordingCommands(Calls& calls)
{
    MenuCommands commands;
    commands.open = [&calls](AppSection section) { calls.log.append(u"open:"_s + title(section)); };
    commands.toggleDictation = [&calls] { calls.log.append(u"toggleDictation"_s); };
    commands.runCapture = [&calls](ShortcutAction action) { calls.log.append(u"runCapture:"_s + rawValue(action)); };
    // An empty optional is the choice of the system default and is logged as "default", so a
    // device under test should not use that word as its id.
    commands.setMicrophone = [&calls](std::optional<QString> uid) {
        calls.log.append(u"setMicrophone:"_s + uid.value_or(u"default"_s));
    };
    commands.setCamera = [&calls](std::optional<QString> id) { calls.log.append(u"setCamera:"_s + id.value_or(u"default"_s)); };
    commands.quit = [&calls] { calls.log.append(u"quit"_s); };
    // Commands no fixture test expects share the entry "other", so a stray call still breaks a
    // comparison with an exact or empty log. The braced list of pointers compiles only while these
    // fields have one common type.
    for (auto* command : {&commands.stopRecording, &commands.pauseRecording, &commands.resumeRecording,
                          &commands.showNotes, &commands.startNote, &commands.openAccessibility,
                          &commands.checkForUpdates})
        *command = [&calls] { calls.log.append(u"other"_s); };
    return commands;
}

class MenuBarContentTest : public ::testing::Test {
protected:
    MenuState signedIn() const
    {
        // Everything but the account keeps MenuState's own defaults. The "idle" row below depends
        // on them, so a changed default shows up there first.
        MenuState state;
        state.account = Account::Status::SignedIn;
        return state;
    }

    // Declared before content, because members are built in this order and destroyed in reverse:
    // content receives the layout, the clock and commands that refer to calls.
    TableLayout layout;
    ManualClock clock;
    Calls calls;
    MenuBarContent content{recordingCommands(calls), clock, layout};
};

// Closes each signed-in menu expected below. "›" marks the two device submenus.
const QStringList signedInTail{u"Settings"_s, u"Microphone ›"_s, u"Camera ›"_s, u"---"_s, u"Quit Corvane {Ctrl+Q}"_s};

TEST_F(MenuBarContentTest, BeforeSignInOnlySigningInAndQuitting)
{
    for (const Account::Status status : {Account::Status::Loading, Account::Status::SignedOut}) {
        MenuState state;
        state.account = status;
        // One content object serves all four passes. Going from Loading with an updater to
        // SignedOut without one also proves that update() drops the old "Check for Updates" row.
        for (const bool updater : {false, true}) {
            state.hasUpdater = updater;
            content.update(state);
            QStringList expected{u"Sign in to Corvane"_s, u"---"_s};
            if (updater)
                expected << u"Check for Updates"_s;
            expected << u"Quit Corvane {Ctrl+Q}"_s;
            EXPECT_EQ(describe(*content.menu()), expected);
        }
    }
}

TEST_F(MenuBarContentTest, SignedInMenuInEachState)
{
    using Purpose = InvocationCoordinator::Purpose;
    const QStringList idleTop{u"Open Corvane"_s, u"---"_s};
    // Dictation carries its shortcut after a tab in the title, while the other two have a real key
    // equivalent, hence the braces.
    const QStringList idleVoice{u"New dictation\tMenu+Space"_s, u"New idea {Alt+Shift+2}"_s, u"New task {Alt+Shift+T}"_s};
    // Used whole only where "Record" is on offer. While the screen is recorded or paused that row
    // is gone and Stop with Pause or Resume stands near the top, so those cases spell out their
    // lists.
    const QStringList captures{u"Screenshot ›"_s, u"Record {Alt+Shift+5}"_s, u"---"_s};
    const struct {
        const char* name;
        std::function<void(MenuState&)> change;
        QStringList expected;
    } cases[] = {
        {"idle", [](MenuState&) {},
         idleTop + idleVoice + QStringList{u"Notetaker {Alt+Shift+N}"_s} + captures + signedInTail},
        {"screen recording paused",
         [](MenuState& s) { s.recording = MenuState::Recording::Paused; },
         idleTop + QStringList{u"● Stop screen recording"_s, u"Resume screen recording"_s, u"---"_s} + idleVoice +
             QStringList{u"Notetaker {Alt+Shift+N}"_s, u"Screenshot ›"_s, u"---"_s} + signedInTail},
        {"screen recording",
         [](MenuState& s) { s.recording = MenuState::Recording::Recording; },
         idleTop + QStringList{u"● Stop screen recording"_s, u"Pause screen recording"_s, u"---"_s} + idleVoice +
             QStringList{u"Notetaker {Alt+Shift+N}"_s, u"Screenshot ›"_s, u"---"_s} + signedInTail},
        {"countdown", [](MenuState& s) { s.recording = MenuState::Recording::Countdown; },
         idleTop + idleVoice + QStringList{u"Notetaker {Alt+Shift+N}"_s} + captures + signedInTail},
        {"listening for an idea",
         [](MenuState& s) {
             // Both fields are set together: the purpose decides which voice item turns into the
             // one that finishes, and the other two are disabled. For Idea, "New idea" becomes
             // "Save idea" while dictation and task show "(off)".
             s.isListening = true;
             s.purpose = Purpose::Idea;
         },
         idleTop +
             QStringList{u"(off) New dictation\tMenu+Space"_s, u"Save idea {Alt+Shift+2}"_s,
                         u"(off) New task {Alt+Shift+T}"_s, u"Notetaker {Alt+Shift+N}"_s} +
             captures + signedInTail},
        {"dictating",
         [](MenuState& s) {
             s.isListening = true;
             s.purpose = Purpose::Dictation;
         },
         idleTop +
             QStringList{u"Stop dictation\tMenu+Space"_s, u"(off) New idea {Alt+Shift+2}"_s,
                         u"(off) New task {Alt+Shift+T}"_s, u"Notetaker {Alt+Shift+N}"_s} +
             captures + signedInTail},
        {"listening for a task",
         [](MenuState& s) {
             s.isListening = true;
             s.purpose = Purpose::Task;
         },
         idleTop +
             QStringList{u"(off) New dictation\tMenu+Space"_s, u"(off) New idea {Alt+Shift+2}"_s,
                         u"Save task {Alt+Shift+T}"_s, u"Notetaker {Alt+Shift+N}"_s} +
             captures + signedInTail},
        {"notetaker paused", [](MenuState& s) { s.notetaker = NotetakerControl::State::Paused; },
         idleTop + idleVoice + QStringList{u"Paused · Show notes"_s} + captures + signedInTail},
        {"notetaker recording", [](MenuState& s) { s.notetaker = NotetakerControl::State::Recording; },
         idleTop + idleVoice + QStringList{u"● Recording · Show notes"_s} + captures + signedInTail},
        {"accessibility missing", [](MenuState& s) { s.accessibilityGranted = false; },
         idleTop + idleVoice + QStringList{u"Notetaker {Alt+Shift+N}"_s} + captures +
             QStringList{u"Grant Accessibility to use your shortcuts"_s, u"---"_s} + signedInTail},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh state for each row keeps one row's change out of the next; only content is
        // carried over, as in the running tray.
        MenuState state = signedIn();
        row.change(state);
        content.update(state);
        EXPECT_EQ(describe(*content.menu()), row.expected);
    }
}

// The notetaker's item in each state of the real controller, read and run through the shell's adapter
// as the tray does when its menu opens.
TEST(MenuBarContentNotetaker, TheItemShowsTheStateAndItsCommandDrivesTheController)
{
    const struct {
        const char* name;
        std::function<void(NotetakerController&)> bring;
        QString item;
        QStringList windows;  // what the item's command did to the panel and the prompt
        bool newNote;
    } rows[] = {
        {"idle", [](NotetakerController&) {}, u"Notetaker"_s,
         {u"prompt.hide"_s, u"panel.refreshSize"_s, u"panel.orderFront"_s}, true},
        {"recording", [](NotetakerController& c) { c.begin(std::nullopt); }, u"● Recording · Show notes"_s,
         {u"panel.refreshSize"_s, u"panel.orderFront"_s}, false},
        {"paused",
         [](NotetakerController& c) {
             c.begin(std::nullopt);
             c.pause(u"Pause"_s);
         },
         u"Paused · Show notes"_s, {u"panel.refreshSize"_s, u"panel.orderFront"_s}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own controller, so a note begun in one cannot be running in the next.
        // The bridge refers to the controller and is declared after the harness so that it goes
        // first.
        NotetakerHarness h;
        NotetakerBridge bridge(*h.controller);
        // A call offered first, so hiding the prompt has something to hide.
        h.controller->meetingStarted(NotetakerHarness::zoomCall());
        // Runs after the call is offered. In the idle row nothing has touched the prompt since,
        // which is why the click's expected calls start with "prompt.hide".
        row.bring(*h.controller);
        const QString before = h.currentId();
        const NotetakerControl::State stateBefore = bridge.state();

        TableLayout layout;
        ManualClock clock;
        MenuCommands commands;
        // Connects the notetaker commands to the bridge; it has to happen before commands is moved
        // into content.
        useNotetaker(commands, bridge);
        MenuBarContent content(std::move(commands), clock, layout);
        MenuState state;
        state.account = Account::Status::SignedIn;
        state.notetaker = bridge.state();
        content.update(state);
        QAction* item = findAction(*content.menu(), row.item);
        ASSERT_TRUE(item) << describe(*content.menu()).join(u'|').toStdString();
        ASSERT_TRUE(item->isEnabled());

        // Drops the window calls made by the offer and by bring(), so the comparison sees only
        // what the click did.
        h.windowCalls.clear();
        item->trigger();
        EXPECT_EQ(h.windowCalls, row.windows);
        // From idle the click must start a note that stays unattached to the offered call. In the
        // other rows it only shows the panel: the note id is unchanged and a paused note stays
        // paused.
        if (row.newNote) {
            EXPECT_EQ(bridge.state(), NotetakerControl::State::Recording);
            EXPECT_FALSE(h.controller->meeting()) << "a note begun by hand has no meeting";
        } else {
            EXPECT_EQ(bridge.state(), stateBefore);
            EXPECT_EQ(h.currentId(), before);
        }
    }
}

// Until the notetaker and the screen recorder are wired, their items can be seen but not chosen.
TEST(MenuBarContentUnwired, ItemsOfPartsNotWiredAreDisabled)
{
    TableLayout layout;
    ManualClock clock;
    Calls calls;
    MenuCommands commands = recordingCommands(calls);
    // An empty function stands for a part that is not connected. It disables the Notetaker item,
    // whereas the Record item is disabled through the Unavailable state below; the two routes are
    // independent.
    commands.startNote = {};
    MenuBarContent content(std::move(commands), clock, layout);
    MenuState state;
    state.account = Account::Status::SignedIn;
    state.recording = MenuState::Recording::Unavailable;
    content.update(state);
    const QStringList lines = describe(*content.menu());
    EXPECT_TRUE(lines.contains(u"(off) Notetaker {Alt+Shift+N}"_s)) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.contains(u"(off) Record {Alt+Shift+5}"_s)) << lines.join(u'|').toStdString();
    // An item whose command is present stays enabled, so the disabling is per item and not for the
    // whole menu.
    EXPECT_TRUE(lines.contains(u"New idea {Alt+Shift+2}"_s));
}

TEST_F(MenuBarContentTest, RebuildingKeepsOnlyTheCurrentSubmenus)
{
    for (int i = 0; i < 5; ++i)
        content.update(signedIn());
    // No event loop runs here, so objects released with deleteLater() would remain children of the
    // menu and be counted. This delivers their pending deletions at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(content.menu()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 3);  // screenshot, microphone, camera
}

TEST_F(MenuBarContentTest, ScreenshotSubmenuWaitsForTheMenuToClose)
{
    content.update(signedIn());
    QAction* screenshot = findAction(*content.menu(), u"Screenshot"_s);
    ASSERT_TRUE(screenshot && screenshot->menu());
    EXPECT_EQ(describe(*screenshot->menu()),
              (QStringList{u"Area {Alt+Shift+4}"_s, u"Window {Alt+Shift+6}"_s, u"Screen {Alt+Shift+3}"_s}));
    QAction* area = findAction(*screenshot->menu(), u"Area"_s);
    // Triggered twice to show that a second click during the wait neither replaces the first nor
    // merges with it: both captures are logged.
    area->trigger();
    area->trigger();
    EXPECT_TRUE(calls.log.isEmpty());
    // Pins the delay at exactly 250 ms: nothing has run at 249, and the one further millisecond
    // releases both calls.
    clock.advance(std::chrono::milliseconds(249));
    EXPECT_TRUE(calls.log.isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(calls.log, (QStringList{u"runCapture:captureArea"_s, u"runCapture:captureArea"_s}));
}

TEST_F(MenuBarContentTest, MicrophoneMenuMarksTheChoiceAndShowsAMissingDevice)
{
    MenuState state = signedIn();
    state.microphones = {{u"usb"_s, u"USB <b>Mic</b> & Co"_s}, {u"built-in"_s, u"Built-in"_s}};
    state.systemDefaultMicrophone = u"Built-in"_s;
    // This id matches neither listed device. With the missing flag set, the menu adds a last row
    // from the missing label, marked as the choice but disabled.
    state.microphoneUID = u"headset"_s;
    state.microphoneMissing = true;
    state.missingMicrophoneLabel = u"Headset (disconnected)"_s;
    content.update(state);
    QAction* microphones = findAction(*content.menu(), u"Microphone"_s);
    ASSERT_TRUE(microphones && microphones->menu());
    // The name is plain text: the tag stays as typed and '&' is no mnemonic.
    EXPECT_EQ(describe(*microphones->menu()),
              (QStringList{u"System default (Built-in)"_s, u"---"_s, u"USB <b>Mic</b> && Co"_s, u"Built-in"_s,
                           u"(off) [x] Headset (disconnected)"_s}));

    state.microphoneUID = u"usb"_s;
    state.microphoneMissing = false;
    content.update(state);
    // Looked up again because update() rebuilds the submenus, so pointers taken before it must not
    // be used.
    microphones = findAction(*content.menu(), u"Microphone"_s);
    QMenu* menu = microphones->menu();
    findAction(*menu, u"USB <b>Mic</b> && Co"_s)->trigger();  // already chosen: nothing
    EXPECT_TRUE(calls.log.isEmpty());
    // Triggering a checkable QAction normally flips its mark, so this verifies that choosing the
    // current device again leaves it marked.
    EXPECT_TRUE(findAction(*menu, u"USB <b>Mic</b> && Co"_s)->isChecked());
    // Choosing the default sends an empty optional, not the id of the device named in brackets.
    // The state is not updated between the two clicks, so each is judged against "usb" and both
    // are logged.
    findAction(*menu, u"System default (Built-in)"_s)->trigger();
    findAction(*menu, u"Built-in"_s)->trigger();
    EXPECT_EQ(calls.log, (QStringList{u"setMicrophone:default"_s, u"setMicrophone:built-in"_s}));
}

TEST_F(MenuBarContentTest, CameraMenuMarksTheChosenCamera)
{
    MenuState state = signedIn();
    state.cameras = {{u"cam-1"_s, u"Front"_s}, {u"cam-2"_s, u"Desk"_s}};
    state.defaultCamera = u"Front"_s;
    state.cameraID = u"cam-2"_s;
    content.update(state);
    QAction* cameras = findAction(*content.menu(), u"Camera"_s);
    ASSERT_TRUE(cameras && cameras->menu());
    EXPECT_EQ(describe(*cameras->menu()), (QStringList{u"System default (Front)"_s, u"---"_s, u"Front"_s, u"[x] Desk"_s}));
    // Desk is cam-2, already chosen, so its click logs nothing. Front logs its own id, cam-1,
    // although it is also the system default.
    findAction(*cameras->menu(), u"Desk"_s)->trigger();
    findAction(*cameras->menu(), u"Front"_s)->trigger();
    EXPECT_EQ(calls.log, QStringList{u"setCamera:cam-1"_s});
}

TEST_F(MenuBarContentTest, ItemsCallTheirCommands)
{
    content.update(signedIn());
    // The order of this list is the order expected in the log. "Open Corvane" leads to the
    // Dictation section.
    for (const QString& text : {u"Open Corvane"_s, u"Settings"_s, u"New dictation\tMenu+Space"_s, u"New idea"_s,
                                u"New task"_s, u"Quit Corvane"_s})
        findAction(*content.menu(), text)->trigger();
    EXPECT_EQ(calls.log, (QStringList{u"open:Dictation"_s, u"open:Settings"_s, u"toggleDictation"_s,
                                      u"runCapture:idea"_s, u"runCapture:task"_s, u"quit"_s}));
}

// The accessibility item opens Settings on the Permissions page the way the application opens any
// settings page: the page stored first, then the section shown.
TEST_F(MenuBarContentTest, TheAccessibilityItemOpensThePermissionsPage)
{
    FakeAppParts parts;
    AppRouter router;
    AppDelegate delegate(parts, router);
    // Replaces the hook inside the commands that content already owns. The recording version would
    // have logged "other", so the empty log at the end proves the replacement took effect.
    useSettings(content.commands(), [&delegate](SettingsPage page) { delegate.openSettings(page); });
    MenuState state = signedIn();
    state.accessibilityGranted = false;
    content.update(state);
    QAction* grant = findAction(*content.menu(), u"Grant Accessibility to use your shortcuts"_s);
    ASSERT_NE(grant, nullptr);
    grant->trigger();
    EXPECT_EQ(router.section(), AppSection::Settings);
    EXPECT_EQ(parts.effects, (QStringList{u"settings.page:permissions"_s, u"showMainWindow"_s}));
    EXPECT_TRUE(calls.log.isEmpty()) << calls.log.join(u' ').toStdString();
}

TEST(MenuShortcut, KeyEquivalentOrTitleSuffix)
{
    const TableLayout layout;
    // In each row the shortcut appears in exactly one place: as a suffix after a tab in the title,
    // or as keys with the title untouched. Control with code 50 finds "`" in the layout and gives
    // the keys "Ctrl+`"; Control with code 122 finds no character and gives the title suffix
    // "Ctrl+F1".
    const struct {
        const char* name;
        // The side of a modifier and the order given do not matter: right Option with left Control
        // and code 0 comes out as "Ctrl+Alt+A".
        Shortcut shortcut;
        QString title;
        QString keys;  // empty: none
    } cases[] = {
        {"fn shortcut goes beside the title", {{ModifierKey::Fn}, 49}, u"New dictation\tMenu+Space"_s, {}},
        {"modifiers alone go beside the title", {{ModifierKey::Fn}, std::nullopt}, u"New dictation\tMenu"_s, {}},
        {"right command is plain Super", {{ModifierKey::RightCommand}, 8}, u"New dictation"_s, u"Meta+C"_s},
        {"left and right alike", {{ModifierKey::RightOption, ModifierKey::LeftControl}, 0}, u"New dictation"_s,
         u"Ctrl+Alt+A"_s},
        {"an F-key has no single character", {{ModifierKey::LeftControl}, 122}, u"New dictation\tCtrl+F1"_s, {}},
        {"an unknown key has no name", {{ModifierKey::LeftShift}, 105}, u"New dictation\tShift+key 105"_s, {}},
        {"return", {{ModifierKey::LeftCommand}, 36}, u"New dictation"_s, u"Meta+Return"_s},
        {"forward delete", {{ModifierKey::LeftShift}, 117}, u"New dictation"_s, u"Shift+Del"_s},
        {"left arrow", {{ModifierKey::LeftOption}, 123}, u"New dictation"_s, u"Alt+Left"_s},
        {"punctuation", {{ModifierKey::LeftControl}, 50}, u"New dictation"_s, u"Ctrl+`"_s},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto [text, keys] = MenuBarContent::shortcutItem(u"New dictation"_s, row.shortcut, layout);
        EXPECT_EQ(text, row.title);
        // A missing key equivalent is compared as an empty string, matching the rows that leave
        // keys as {}.
        EXPECT_EQ(keys ? keys->toString(QKeySequence::PortableText) : QString(), row.keys);
    }
}

}  // namespace
}  // namespace corvane::test
