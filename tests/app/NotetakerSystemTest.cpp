// A meeting note as a person finds and renames it in the real `corvane` executable on the X server
// against the local backend: a note an earlier run left in the notes folder is listed under Notetaker,
// a click on its row opens it, and a new title typed on the keyboard reaches the account. Needs what
// scripts/test starts: Xvfb and the session bus with a keyring (and the accessibility bus it brings up).
#include "RunningApp.h"

#include "local-backend/BackendHttp.h"
#include "notetaker/MeetingStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

#include <atspi/atspi.h>

// After gtest, whose names the X headers' macros would clash with.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Drives the program from outside its process: the accessibility tree tells where a widget with a
// given role and text is on the screen, XTest clicks its centre, and xdotool types into whatever
// has the focus. The test first lays out a temporary home with a password file and one stored
// note, then starts the program with that home and the local backend's addresses. Each step waits
// for what the step before it should have brought about, since the two processes share only files,
// the buses, the X server and the backend. The result is read twice, from the note's file and from
// the account.
struct NoteUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using NoteAccessible = std::unique_ptr<AtspiAccessible, NoteUnref>;

// The accessible name wins, and the text content counts only when the name is empty. A field
// without a name that holds "Planning call" gives "Planning call", while a field with a name gives
// that name whatever it holds. AT-SPI hands both strings to the caller, so each is freed here.
QString accessibleText(AtspiAccessible* object)
{
    gchar* name = atspi_accessible_get_name(object, nullptr);
    QString text = name ? QString::fromUtf8(name) : QString();
    g_free(name);
    if (AtspiText* iface = atspi_accessible_get_text_iface(object)) {
        const int length = atspi_text_get_character_count(iface, nullptr);
        gchar* content = atspi_text_get_text(iface, 0, length, nullptr);
        if (content && text.isEmpty())
            text = QString::fromUtf8(content);
        g_free(content);
        g_object_unref(iface);
    }
    return text;
}

// Where on the screen the first object below root for which `wanted` holds is shown.
std::optional<QRect> screenRect(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& wanted)
{
    // A failed call gives -1, so an object that vanished during the walk counts as having no
    // children.
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count; ++i) {
        NoteAccessible child(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!child)
            continue;
        if (wanted(child.get())) {
            if (AtspiComponent* component = atspi_accessible_get_component_iface(child.get())) {
                AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
                g_object_unref(component);
                // A match with no width is not on the screen yet. The search then goes on into its
                // children and its later siblings, so a hidden widget with the same text does not
                // hide the shown one.
                if (extents && extents->width > 0) {
                    const QRect rect(extents->x, extents->y, extents->width, extents->height);
                    g_free(extents);
                    return rect;
                }
                g_free(extents);
            }
        }
        // Depth first, with an object tested before what is inside it: of two nested matches the
        // outer one is returned.
        if (auto found = screenRect(child.get(), wanted))
            return found;
    }
    return std::nullopt;
}

// Waits until the application shows such an object; its rectangle on the screen.
std::optional<QRect> waitForShown(pid_t pid, const std::function<bool(AtspiAccessible*)>& wanted)
{
    // Each round walks the tree afresh from the desktop, as the program may join the bus or build
    // its widgets between two rounds. After 30 seconds the result is empty.
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(200)) {
        NoteAccessible desktop(atspi_get_desktop(0));
        const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
        for (int i = 0; i < count; ++i) {
            NoteAccessible application(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
            if (!application || pid_t(atspi_accessible_get_process_id(application.get(), nullptr)) != pid)
                continue;
            // Without this AT-SPI may answer from its cache in this process, and a widget that
            // appeared or changed since the last round could be missed.
            atspi_accessible_set_cache_mask(application.get(), ATSPI_CACHE_NONE);
            if (auto found = screenRect(application.get(), wanted))
                return found;
        }
    }
    return std::nullopt;
}

// True means that the X server was sent the press and the release, not that a widget took them;
// callers wait for the effect.
bool clickAt(QPoint at)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // Screen -1 is the one the pointer is on. The sync and the pause let the program see the
    // pointer arrive before the button goes down.
    XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
    XSync(display, False);
    QThread::msleep(150);
    const bool sent = XTestFakeButtonEvent(display, 1, True, CurrentTime) && XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

// Blocks until xdotool ends. A missing or crashed xdotool gives a negative code, so it fails here
// too. The keys go to the focused window, so a click has to come first.
bool typed(const QStringList& arguments)
{
    return QProcess::execute(u"xdotool"_s, arguments) == 0;
}

TEST(NotetakerEndToEnd, ListsANoteLeftByAnEarlierRunOpensItAndSyncsANewTitle)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the X server and the session bus that scripts/test starts";
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    // Returns 1 when AT-SPI is already set up in this process, so the guard below has to undo it
    // before another call could pass.
    ASSERT_EQ(atspi_init(), 0);
    const auto exitBus = qScopeGuard([] { atspi_exit(); });

    QTemporaryDir home;
    const QString data = home.path() + u"/data"_s;
    const QString runtime = home.path() + u"/runtime"_s;
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString email = u"notes@example.org"_s;
    const QString password = u"a long pass phrase"_s;
    const QString passwordFile = home.path() + u"/password"_s;
    {
        // The scope closes the file, so the password is on disk before the program starts.
        QFile file(passwordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(password.toUtf8() + '\n');
    }

    // The note an earlier run ended and left in the notes folder.
    MeetingStore::Record note;
    // The id is used three times: in the record, as the folder's name, and to find the item on the
    // account.
    note.id = u"2026-03-02-091500"_s;
    note.title = u"Planning call"_s;
    // Started an hour ago and ended 1200 seconds later, so the note has been over for 40 minutes,
    // and the duration agrees with the two times.
    note.startedAt = QDateTime::currentDateTime().addSecs(-3600);
    note.endedAt = note.startedAt.addSecs(1200);
    note.duration = 1200;
    note.notes = u"budget first"_s;
    const QString folder = data + u"/Corvane/Meetings/"_s + note.id;
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile file(folder + u"/note.json"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(note.encodedFile());
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These replace inherited values of the same name. The xcb platform gives a window that XTest
    // can click, and the accessibility switch makes Qt publish its widgets without a screen
    // reader. The data folder must be the one the note was written under.
    const std::pair<QString, QString> variables[] = {
        {u"QT_QPA_PLATFORM"_s, u"xcb"_s},
        {u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s},
        {u"XDG_DATA_HOME"_s, data},
        {u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s},
        {u"XDG_CACHE_HOME"_s, home.path() + u"/cache"_s},
        {u"XDG_RUNTIME_DIR"_s, runtime},
        {u"CORVANE_BACKEND_URL"_s, backend.baseUrl().toString()},
        {u"CORVANE_PUBLISHABLE_KEY"_s, backend.publishableKey()},
        {u"CORVANE_SITE_URL"_s, backend.siteUrl().toString()},
        {u"CORVANE_REALTIME_HOST"_s, backend.realtimeUrl().toString()},
        {u"CORVANE_EMAIL"_s, email},
        {u"CORVANE_PASSWORD_FILE"_s, passwordFile},
        {u"CORVANE_SIGN_UP_NAME"_s, u"Note Taker"_s},
    };
    for (const auto& [name, value] : variables)
        environment.insert(name, value);

    forgetStoredSession();
    // Declared before the program, so it runs after the program is destroyed, also when an ASSERT
    // returns early.
    const auto forgetAtTheEnd = qScopeGuard(forgetStoredSession);
    Program application(QStringLiteral(CORVANE_PATH), {}, environment);
    ASSERT_FALSE(application.waitFor("sync: login: ").isEmpty()) << application.log().toStdString();
    const auto pid = pid_t(application.pid());

    // The sidebar's "Notetaker", then the note's row by its title.
    const auto named = [](const QString& name, std::initializer_list<AtspiRole> roles) {
        // The copied list still points at the caller's braces, which last only until the end of
        // the full expression. Pass the result straight to waitForShown; kept in a variable, it
        // would dangle.
        return [name, roles](AtspiAccessible* object) {
            const AtspiRole role = atspi_accessible_get_role(object, nullptr);
            // The role is compared first, which spares the calls for the text on most objects.
            return std::find(roles.begin(), roles.end(), role) != roles.end() && accessibleText(object) == name;
        };
    };
    const auto sidebar = waitForShown(pid, named(u"Notetaker"_s, {ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_LIST_ITEM,
                                                                   ATSPI_ROLE_LABEL, ATSPI_ROLE_TOGGLE_BUTTON}));
    ASSERT_TRUE(sidebar) << application.log().toStdString();
    ASSERT_TRUE(clickAt(sidebar->center()));
    const auto row = waitForShown(pid, named(note.title, {ATSPI_ROLE_LABEL}));
    ASSERT_TRUE(row) << "the note is not listed\n" << application.log().toStdString();
    ASSERT_TRUE(clickAt(row->center()));

    // The detail's title field, then a new title typed at its end.
    const auto title = waitForShown(pid, named(note.title, {ATSPI_ROLE_ENTRY, ATSPI_ROLE_TEXT}));
    ASSERT_TRUE(title) << "the note did not open\n" << application.log().toStdString();
    // The row's label has the same text as the field, so only the role tells them apart. The click
    // gives the field the keyboard.
    ASSERT_TRUE(clickAt(title->center()));
    // The click may leave the caret in the middle of the title; from the end, " v2" makes
    // "Planning call v2".
    ASSERT_TRUE(typed({u"key"_s, u"End"_s}));
    ASSERT_TRUE(typed({u"type"_s, u"--delay"_s, u"40"_s, u" v2"_s}));
    const QString renamed = note.title + u" v2"_s;

    // Saved in the folder, and on the account.
    bool saved = false;
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired() && !saved; QThread::msleep(100)) {
        QFile file(folder + u"/note.json"_s);
        // A file that cannot be opened or decoded, perhaps caught while being written, counts as
        // not saved yet and is read again.
        const auto stored = file.open(QIODevice::ReadOnly) ? MeetingStore::Record::decode(file.readAll()) : std::nullopt;
        saved = stored && stored->title == renamed;
    }
    EXPECT_TRUE(saved) << application.log().toStdString();
    BackendHttp http(backend);
    // A sign-in separate from the program's own, so the title below comes from the backend and not
    // from the program.
    const Session session = http.signIn(email, password);
    ASSERT_FALSE(session.accessToken.isEmpty());
    QString remoteTitle;
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired() && remoteTitle != renamed; QThread::msleep(200)) {
        const HttpReply reply = http.get("/rest/v1/items?select=id,data&kind=eq.note", http.headers(session.accessToken));
        for (const QJsonValue item : reply.array())
            if (item[u"id"_s].toString() == note.id) {
                // The data is accepted as a JSON object or as a string that holds one. Without a
                // title the result is empty, and the loop asks again until its 60 seconds are
                // over.
                const QJsonValue stored = item[u"data"_s];
                remoteTitle = (stored.isObject() ? stored.toObject()
                                                 : QJsonDocument::fromJson(stored.toString().toUtf8()).object())
                                  .value(u"title"_s)
                                  .toString();
            }
    }
    EXPECT_EQ(remoteTitle, renamed) << application.log().toStdString();

    EXPECT_TRUE(application.terminate()) << application.log().toStdString();
}

}  // namespace
}  // namespace corvane::test
