/*
 * Fills one QMenu from the last MenuState it was given and rebuilds it whole on each update(), so
 * an item's title, mark and enabled state hold until the next update(). Signed out, the menu is a
 * short list; signed in, addSignedInItems() adds the sections from top to bottom. Choosing an item
 * runs a function from MenuCommands, at once or, for screen captures, after a delay on the Clock.
 * The commands are taken by value in the constructor, so useNotetaker() has to fill in its two
 * before that.
 */
#include "app/MenuBarContent.h"

#include "app/MenuShortcut.h"
#include "app/QuitKey.h"
#include "foundation/Clock.h"

#include <QAction>
#include <QMenu>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Menus read '&' as a mnemonic marker; names from devices are shown as they are.
QString plain(const QString& text)
{
    // Works on a copy because replace() changes the string in place: "R&D" becomes "R&&D", which
    // the menu draws as "R&D".
    QString escaped = text;
    return escaped.replace(u'&', u"&&"_s);
}

}  // namespace

// The menu has no parent, since a QMenu can only have a widget as one; the destructor deletes it.
MenuBarContent::MenuBarContent(MenuCommands commands, Clock& clock, const KeyboardLayout& layout, QObject* parent)
    : QObject(parent), m_commands(std::move(commands)), m_clock(clock), m_layout(layout), m_menu(new QMenu)
{
    // Fills the menu from the default state, so it has items before the first update() from
    // outside.
    update(m_state);
}

MenuBarContent::~MenuBarContent()
{
    // Takes the actions and submenus along, as they are its children.
    delete m_menu;
}

// Gives the text and, when menuShortcut() can express the shortcut, the key sequence to set on the
// action. Otherwise the keys go into the text: labels "Ctrl" and "Space" make "New idea", a tab,
// then "Ctrl+Space", and the caller sets no shortcut.
std::pair<QString, std::optional<QKeySequence>>
MenuBarContent::shortcutItem(const QString& title, const Shortcut& shortcut, const KeyboardLayout& layout)
{
    if (std::optional<QKeySequence> keys = menuShortcut(shortcut, layout))
        return {title, std::move(keys)};
    // After a tab the menu draws the keys right-aligned, where it draws the key equivalents.
    return {title + u'\t' + shortcut.keyLabels(layout).join(u'+'), std::nullopt};
}

QAction* MenuBarContent::addItem(QMenu* menu, const QString& title, std::function<void()> run)
{
    QAction* action = menu->addAction(title);
    // An item whose command is not wired would do nothing when chosen.
    action->setEnabled(static_cast<bool>(run));
    // Moves `run` away, so this has to come after the test above that reads it.
    connect(action, &QAction::triggered, this, [run = std::move(run)] {
        // Callers may set the enabled state again on the returned action, so an empty function is
        // caught here too.
        if (run)
            run();
    });
    return action;
}

QAction* MenuBarContent::addShortcutItem(const QString& title, ShortcutAction shortcutAction, std::function<void()> run)
{
    // An action without an entry in the state's shortcuts gets its default one.
    const auto found = m_state.shortcuts.find(shortcutAction);
    const Shortcut shortcut = found != m_state.shortcuts.end() ? found->second : defaultShortcut(shortcutAction);
    const auto [text, keys] = shortcutItem(title, shortcut, m_layout);
    QAction* action = addItem(m_menu, text, std::move(run));
    if (keys)
        action->setShortcut(*keys);
    return action;
}

void MenuBarContent::update(const MenuState& state)
{
    // Stored before anything is added, because the add functions read m_state rather than the
    // argument.
    m_state = state;
    // clear() drops the items but leaves the submenus it made as children of the menu.
    for (QMenu* submenu : m_menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        submenu->deleteLater();
    m_menu->clear();
    // Any status other than SignedIn gets the short menu.
    if (state.account != Account::Status::SignedIn) {
        addItem(m_menu, u"Sign in to Corvane"_s, [this] { m_commands.open(AppSection::Dictation); });
        m_menu->addSeparator();
        addUpdatesItem(m_menu);
        addQuitItem(m_menu);
        return;
    }
    addSignedInItems();
}

void MenuBarContent::addSignedInItems()
{
    const MenuState& state = m_state;
    using Purpose = InvocationCoordinator::Purpose;
    addItem(m_menu, u"Open Corvane"_s, [this] { m_commands.open(AppSection::Dictation); });
    m_menu->addSeparator();

    // A paused recording still counts: it can be stopped, and Record is left out further down.
    const bool screenRecording =
        state.recording == MenuState::Recording::Recording || state.recording == MenuState::Recording::Paused;
    if (screenRecording) {
        addItem(m_menu, u"● Stop screen recording"_s, m_commands.stopRecording);
        if (state.recording == MenuState::Recording::Paused)
            addItem(m_menu, u"Resume screen recording"_s, m_commands.resumeRecording);
        else
            addItem(m_menu, u"Pause screen recording"_s, m_commands.pauseRecording);
        m_menu->addSeparator();
    }

    // Only one purpose listens at a time. While an idea is being taken, "Save idea" is enabled and
    // the dictation and task items are disabled; with nothing listening, all three are enabled
    // under their "New" titles.
    const auto listeningFor = [&state](Purpose purpose) { return state.isListening && state.purpose == purpose; };
    const auto busyElsewhere = [&state](Purpose purpose) { return state.isListening && state.purpose != purpose; };
    addShortcutItem(listeningFor(Purpose::Dictation) ? u"Stop dictation"_s : u"New dictation"_s,
                    ShortcutAction::HandsFree, m_commands.toggleDictation)
        ->setEnabled(!busyElsewhere(Purpose::Dictation));
    addShortcutItem(listeningFor(Purpose::Idea) ? u"Save idea"_s : u"New idea"_s, ShortcutAction::Idea,
                    [this] { m_commands.runCapture(ShortcutAction::Idea); })
        ->setEnabled(!busyElsewhere(Purpose::Idea));
    addShortcutItem(listeningFor(Purpose::Task) ? u"Save task"_s : u"New task"_s, ShortcutAction::Task,
                    [this] { m_commands.runCapture(ShortcutAction::Task); })
        ->setEnabled(!busyElsewhere(Purpose::Task));

    // While a note is running or paused, the item brings up its notes and carries no shortcut;
    // only Idle offers to start one.
    switch (state.notetaker) {
    case NotetakerControl::State::Recording:
        addItem(m_menu, u"● Recording · Show notes"_s, m_commands.showNotes);
        break;
    case NotetakerControl::State::Paused:
        addItem(m_menu, u"Paused · Show notes"_s, m_commands.showNotes);
        break;
    case NotetakerControl::State::Idle:
        addShortcutItem(u"Notetaker"_s, ShortcutAction::Notetaker, m_commands.startNote);
        break;
    }

    QMenu* const screenshot = m_menu->addMenu(u"Screenshot"_s);
    const std::pair<QString, ShortcutAction> captures[] = {{u"Area"_s, ShortcutAction::CaptureArea},
                                                           {u"Window"_s, ShortcutAction::CaptureWindow},
                                                           {u"Screen"_s, ShortcutAction::CaptureScreen}};
    for (const auto& [title, captureAction] : captures) {
        // Looks the shortcut up itself because addShortcutItem() adds to the top menu, not to this
        // submenu.
        const auto found = state.shortcuts.find(captureAction);
        const auto [text, keys] = shortcutItem(
            title, found != state.shortcuts.end() ? found->second : defaultShortcut(captureAction), m_layout);
        QAction* item = addItem(screenshot, text, [this, captureAction] { afterMenuCloses(captureAction); });
        if (keys)
            item->setShortcut(*keys);
    }
    // During a recording the stop and pause items at the top take this one's place. When recording
    // is unavailable it stays visible but disabled.
    if (!screenRecording) {
        addShortcutItem(u"Record"_s, ShortcutAction::RecordScreen, [this] { afterMenuCloses(ShortcutAction::RecordScreen); })
            ->setEnabled(state.recording != MenuState::Recording::Unavailable);
    }
    m_menu->addSeparator();

    if (!state.accessibilityGranted) {
        addItem(m_menu, u"Grant Accessibility to use your shortcuts"_s, m_commands.openAccessibility);
        m_menu->addSeparator();
    }
    addItem(m_menu, u"Settings"_s, [this] { m_commands.open(AppSection::Settings); });
    addMicrophoneMenu();
    addCameraMenu();
    m_menu->addSeparator();
    addUpdatesItem(m_menu);
    addQuitItem(m_menu);
}

namespace {

// A marked item of a one-of-many choice: choosing an unmarked item picks it; choosing the marked one
// leaves the choice as it is.
QAction* addChoice(QMenu* menu, const QString& title, bool marked, QObject* context,
                   std::function<void()> choose)
{
    QAction* action = menu->addAction(title);
    action->setCheckable(true);
    action->setChecked(marked);
    // Qt flips a checkable action before it emits triggered, so `checked` is the new state: false
    // means the marked item was chosen, and its mark is put back. setChecked() does not emit
    // triggered, so this does not run again. The mark of the item chosen before goes only with the
    // next rebuild.
    QObject::connect(action, &QAction::triggered, context, [action, choose = std::move(choose)](bool checked) {
        if (!checked) {
            action->setChecked(true);
            return;
        }
        if (choose)
            choose();
    });
    return action;
}

}  // namespace

void MenuBarContent::addMicrophoneMenu()
{
    const MenuState& state = m_state;
    QMenu* const microphones = m_menu->addMenu(u"Microphone"_s);
    const QString systemDefault = state.systemDefaultMicrophone
                                      ? u"System default ("_s + plain(*state.systemDefaultMicrophone) + u')'
                                      : u"System default"_s;
    // No stored UID means the system default, and choosing this item passes nullopt to say so.
    addChoice(microphones, systemDefault, !state.microphoneUID, this, [this] { m_commands.setMicrophone(std::nullopt); });
    microphones->addSeparator();
    // An empty microphoneUID equals no device's uid, so no device is marked beside the default.
    // Each item keeps its own copy of the uid, as the next update() replaces the list.
    for (const MenuState::Device& device : state.microphones) {
        addChoice(microphones, plain(device.name), state.microphoneUID == device.uid, this,
                  [this, uid = device.uid] { m_commands.setMicrophone(uid); });
    }
    // Marked but disabled: it shows the choice without letting it be picked.
    if (state.microphoneMissing) {
        QAction* missing = microphones->addAction(plain(state.missingMicrophoneLabel));
        missing->setCheckable(true);
        missing->setChecked(true);
        missing->setEnabled(false);
    }
}

// Built like the microphone menu but without an item for a missing device: a cameraID that matches
// no listed camera leaves nothing marked.
void MenuBarContent::addCameraMenu()
{
    const MenuState& state = m_state;
    QMenu* const cameras = m_menu->addMenu(u"Camera"_s);
    const QString systemDefault =
        state.defaultCamera ? u"System default ("_s + plain(*state.defaultCamera) + u')' : u"System default"_s;
    addChoice(cameras, systemDefault, !state.cameraID, this, [this] { m_commands.setCamera(std::nullopt); });
    cameras->addSeparator();
    for (const MenuState::Device& camera : state.cameras) {
        addChoice(cameras, plain(camera.name), state.cameraID == camera.uid, this,
                  [this, id = camera.uid] { m_commands.setCamera(id); });
    }
}

// Waits a fixed captureDelay so the menu can leave the screen first; it does not check that the
// menu has closed.
void MenuBarContent::afterMenuCloses(ShortcutAction action)
{
    // Not coalesced: two quick choices make two calls, and the coordinator ignores the second when the
    // first has started an invocation.
    m_clock.schedule(captureDelay, this, [this, action] { m_commands.runCapture(action); });
}

void MenuBarContent::addUpdatesItem(QMenu* menu)
{
    // Without an updater the item is left out, not disabled.
    if (m_state.hasUpdater)
        addItem(menu, u"Check for Updates"_s, m_commands.checkForUpdates);
}

void MenuBarContent::addQuitItem(QMenu* menu)
{
    addItem(menu, u"Quit Corvane"_s, m_commands.quit)->setShortcut(QuitKey::sequence());
}

// Both functions hold a reference, so the notetaker has to outlive these commands and every copy
// of them, including those in menu items.
void useNotetaker(MenuCommands& commands, NotetakerControl& notetaker)
{
    commands.showNotes = [&notetaker] { notetaker.bringNotesForward(); };
    commands.startNote = [&notetaker] {
        notetaker.hidePrompt();
        notetaker.beginWithoutMeeting();
    };
}

}  // namespace corvane
