#include "speech/TerminalProgram.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

// After the test framework: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// One helper process, read line by line.
class Helper {
public:
    explicit Helper(const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        // Qt exposes its widgets on the accessibility bus only when asked to.
        environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PASTE_HELPER_PATH), arguments);
    }
    ~Helper()
    {
        m_process.closeWriteChannel();  // the helper quits at the end of its input
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // The first line that starts with prefix, without it; empty when none comes in time.
    QByteArray waitFor(const QByteArray& prefix, int milliseconds = 15000)
    {
        QDeadlineTimer deadline(milliseconds);
        for (;;) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith(prefix))
                    return line.mid(prefix.size()).isEmpty() ? QByteArray("<empty>") : line.mid(prefix.size());
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
        }
    }
    void send(const QByteArray& line) { m_process.write(line + '\n'); }

private:
    QProcess m_process;
};

// The window of a program that is not on the accessibility bus (an editor of an old toolkit), on a
// connection of its own; it notes the keys that reach it.
class WindowOffTheBus {
public:
    WindowOffTheBus() : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 100, 100, 300, 200, 0, 0, 0xffffff);
        XClassHint hint{const_cast<char*>("editor"), const_cast<char*>("Editor")};
        XSetClassHint(m_display, m_window, &hint);
        const long pid = ::getpid();
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XSelectInput(m_display, m_window, KeyPressMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    ~WindowOffTheBus()
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    WindowOffTheBus(const WindowOffTheBus&) = delete;
    WindowOffTheBus& operator=(const WindowOffTheBus&) = delete;

    // Takes the keyboard focus once it is mapped; true once the server says it has it.
    bool focus()
    {
        XEvent event;
        if (!m_display || !next(MapNotify, event, 15000))
            return false;
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        Window focused = None;
        int revert = 0;
        XGetInputFocus(m_display, &focused, &revert);
        return focused == m_window;
    }

    // Whether Ctrl+V reaches it within milliseconds.
    bool getsPaste(int milliseconds)
    {
        const QDeadlineTimer deadline(milliseconds);
        XEvent event;
        while (next(KeyPress, event, int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            if (XLookupKeysym(&event.xkey, 0) == XK_v && (event.xkey.state & ControlMask))
                return true;
        }
        return false;
    }

private:
    // The window's next event of the type, waited for as it comes.
    bool next(int type, XEvent& event, int milliseconds)
    {
        const QDeadlineTimer deadline(milliseconds);
        for (;;) {
            if (XCheckTypedWindowEvent(m_display, m_window, type, &event))
                return true;
            if (deadline.hasExpired())
                return false;
            pollfd connection{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&connection, 1, int(std::max<qint64>(deadline.remainingTime(), 1)));
        }
    }

    Display* m_display;
    Window m_window = None;
};

class PasterOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server (scripts/test starts one)";
    }

    // The paster's process, following the focus before the target shows, as the application does.
    static std::unique_ptr<Helper> startPaster(const QString& text)
    {
        auto paster = std::make_unique<Helper>(QStringList{u"paste"_s, QString::fromLatin1(text.toUtf8().toBase64())});
        EXPECT_EQ(paster->waitFor("listening"), "<empty>");
        return paster;
    }

    // Asks until the inspector gives this answer; false when it never does. With a target, its focus
    // is moved away and back now and then: a program tells the accessibility bus nothing of a focus it
    // set before its bridge was up.
    static bool answers(Helper& paster, const QByteArray& expected, Helper* target = nullptr)
    {
        QDeadlineTimer deadline(15000);
        for (int asked = 1; !deadline.hasExpired(); ++asked) {
            paster.send("ask");
            if (paster.waitFor("editable:") == expected)
                return true;
            if (target && asked % 10 == 0) {
                target->send("refocus");
                if (target->waitFor("ready") != "<empty>")
                    return false;
            }
            QThread::msleep(20);
        }
        return false;
    }
};

TEST_F(PasterOnX11, PastesIntoAFocusedLineEditOfAnotherProcess)
{
    const QString text = u"dictated text: héllo wörld"_s;
    const std::unique_ptr<Helper> paster = startPaster(text);
    Helper target({u"target"_s, u"lineedit"_s});
    ASSERT_EQ(target.waitFor("ready"), "<empty>");
    ASSERT_TRUE(answers(*paster, "yes", &target));
    paster->send("go");
    EXPECT_EQ(paster->waitFor("result:"), "pasted");
    EXPECT_EQ(QByteArray::fromBase64(target.waitFor("text:")), text.toUtf8());
    target.send("clipboard");
    EXPECT_EQ(QByteArray::fromBase64(target.waitFor("clipboard:")), text.toUtf8());
}

// Two dictations into one field read as typed text: the second is kept apart from the first by a
// Space, told by the character before the field's caret over the accessibility bus.
TEST_F(PasterOnX11, ASecondPasteIntoTheSameFieldIsKeptApartFromTheFirst)
{
    const QString text = u"book a boy"_s;
    const std::unique_ptr<Helper> paster = startPaster(text);
    Helper target({u"target"_s, u"lineedit"_s});
    ASSERT_EQ(target.waitFor("ready"), "<empty>");
    ASSERT_TRUE(answers(*paster, "yes", &target));
    const auto before = [&paster](const QByteArray& expected) {
        for (QDeadlineTimer deadline(15000); !deadline.hasExpired(); QThread::msleep(20)) {
            paster->send("caret");
            if (paster->waitFor("before:") == expected)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(before("=" + QByteArray()));  // an empty field: nothing before the caret
    paster->send("go");
    EXPECT_EQ(paster->waitFor("result:"), "pasted");
    EXPECT_EQ(QByteArray::fromBase64(target.waitFor("text:")), text.toUtf8());
    // The caret's move is told to the inspector as the field's text changes.
    ASSERT_TRUE(before("=" + QByteArray("y").toBase64()));
    paster->send("go");
    EXPECT_EQ(paster->waitFor("result:"), "pasted");
    // The field changes with the Space, then with the paste.
    const QByteArray expected = (text + u" "_s + text).toUtf8();
    QByteArray field;
    for (QDeadlineTimer deadline(15000); field != expected && !deadline.hasExpired();) {
        const QByteArray line = target.waitFor("text:", int(std::max<qint64>(deadline.remainingTime(), 1)));
        if (line.isEmpty())
            break;
        field = QByteArray::fromBase64(line);
    }
    EXPECT_EQ(field, expected);
    target.send("clipboard");
    EXPECT_EQ(QByteArray::fromBase64(target.waitFor("clipboard:")), text.toUtf8()) << "the Space is typed, not copied";
}

TEST_F(PasterOnX11, OnlyCopiesForAFocusedButton)
{
    const QString text = u"not for a button"_s;
    const std::unique_ptr<Helper> paster = startPaster(text);
    Helper target({u"target"_s, u"button"_s});
    ASSERT_EQ(target.waitFor("ready"), "<empty>");
    ASSERT_TRUE(answers(*paster, "no", &target));
    paster->send("go");
    EXPECT_EQ(paster->waitFor("result:"), "copied");
    target.send("clipboard");
    EXPECT_EQ(QByteArray::fromBase64(target.waitFor("clipboard:")), text.toUtf8());
}

// A window closed to the tray tells the accessibility bus nothing, so the focus heard last is still its
// button when a program that is not on the bus comes to the front. That focus lies in another program's
// window and says nothing of the one in front: the paste goes ahead, into the window in front, rather
// than only to the clipboard.
TEST_F(PasterOnX11, AFocusHeardInAnotherProgramsWindowSaysNothingOfTheWindowInFront)
{
    const QString text = u"into the window in front"_s;
    const std::unique_ptr<Helper> paster = startPaster(text);
    Helper target({u"target"_s, u"button"_s});
    ASSERT_EQ(target.waitFor("ready"), "<empty>");
    ASSERT_TRUE(answers(*paster, "no", &target));
    target.send("hide");
    ASSERT_EQ(target.waitFor("hidden"), "<empty>");
    WindowOffTheBus editor;
    ASSERT_TRUE(editor.focus());
    EXPECT_TRUE(answers(*paster, "unknown")) << "the hidden window's button still judges the paste";
    paster->send("go now");
    EXPECT_EQ(paster->waitFor("result:"), "pasted");
    EXPECT_TRUE(editor.getsPaste(15000)) << "Ctrl+V did not reach the window in front";
}

// The answer follows the focus events: it changes with the focused widget, and is unknown (so a paste
// goes ahead) once the focused program has left.
TEST_F(PasterOnX11, TheAnswerFollowsTheFocus)
{
    const std::unique_ptr<Helper> paster = startPaster(u"follows"_s);
    EXPECT_TRUE(answers(*paster, "unknown"));
    {
        Helper target({u"target"_s, u"lineedit"_s});
        ASSERT_EQ(target.waitFor("ready"), "<empty>");
        EXPECT_TRUE(answers(*paster, "yes", &target));
        target.send("focus button");
        ASSERT_EQ(target.waitFor("ready"), "<empty>");
        EXPECT_TRUE(answers(*paster, "no"));
        paster->send("go");
        EXPECT_EQ(paster->waitFor("result:"), "copied");
        target.send("focus lineedit");
        ASSERT_EQ(target.waitFor("ready"), "<empty>");
        EXPECT_TRUE(answers(*paster, "yes"));
    }
    EXPECT_TRUE(answers(*paster, "unknown"));
}

// A modifier key the user still holds (the next shortcut, Shift of a chord) must not turn the paste
// into Ctrl+Alt+V or Ctrl+Shift+V, and must still be held afterwards.
TEST_F(PasterOnX11, PastesWhileTheUserHoldsAModifier)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    for (const KeySym held : {XK_Alt_L, XK_Shift_L}) {
        SCOPED_TRACE(XKeysymToString(held));
        const KeyCode code = XKeysymToKeycode(display, held);
        ASSERT_NE(code, 0);
        const QString text = u"held modifier"_s;
        const std::unique_ptr<Helper> paster = startPaster(text);
        Helper target({u"target"_s, u"lineedit"_s});
        ASSERT_EQ(target.waitFor("ready"), "<empty>");
        ASSERT_TRUE(answers(*paster, "yes", &target));
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XSync(display, False);
        paster->send("go");
        EXPECT_EQ(paster->waitFor("result:"), "pasted");
        EXPECT_EQ(QByteArray::fromBase64(target.waitFor("text:")), text.toUtf8());
        char keys[32] = {};
        XQueryKeymap(display, keys);
        EXPECT_TRUE(keys[code / 8] & (1 << (code % 8)));  // pressed again after the paste
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
    }
    XCloseDisplay(display);
}

// Ctrl+V is a control character in a terminal: the text arrives through the terminal's own chord, for
// xterm (which knows nothing of the accessibility bus) and for a VTE terminal. PRIMARY is lent for the
// paste only; CLIPBOARD keeps the text as after every paste.
TEST_F(PasterOnX11, PastesIntoTerminals)
{
    for (const auto& [program, windowClass] : test::TerminalProgram::terminals()) {
        SCOPED_TRACE(program.toStdString());
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            ADD_FAILURE() << program.toStdString() << " is missing: scripts/install-deps installs it";
            continue;
        }
        const QString text = u"ls -l ~ && echo 'dictated into a terminal: héllo'"_s;
        const std::unique_ptr<Helper> paster = startPaster(text);
        // Another program holds PRIMARY, as after the user selected something.
        Helper selection({u"target"_s, u"lineedit"_s});
        ASSERT_EQ(selection.waitFor("ready"), "<empty>");
        selection.send("select " + u"the user's own selection"_s.toUtf8().toBase64());
        ASSERT_EQ(selection.waitFor("selected"), "<empty>");

        test::TerminalProgram terminal(program, windowClass, text.toUtf8().size());
        ASSERT_TRUE(terminal.focus());
        paster->send("go now");
        EXPECT_EQ(paster->waitFor("result:"), "pasted");
        const QByteArray typed = terminal.typed();
        EXPECT_EQ(typed, text.toUtf8());
        if (typed.isEmpty())  // where the paste went instead, if it went to the other program
            ADD_FAILURE() << "the other program's field got: "
                          << QByteArray::fromBase64(selection.waitFor("text:", 1000)).toStdString();

        selection.send("clipboard");
        EXPECT_EQ(QByteArray::fromBase64(selection.waitFor("clipboard:")), text.toUtf8());
        // PRIMARY goes back once the terminal has read it.
        QByteArray primary;
        for (QDeadlineTimer deadline(15000); primary != "the user's own selection" && !deadline.hasExpired();
             QThread::msleep(50)) {
            selection.send("primary");
            primary = QByteArray::fromBase64(selection.waitFor("primary:"));
        }
        EXPECT_EQ(primary, "the user's own selection");
    }
}

// A terminal tells nothing of the line being typed: a dictation pasted right after the paster's own
// into the same terminal follows it after a Space.
TEST_F(PasterOnX11, ASecondPasteIntoTheSameTerminalIsKeptApartFromTheFirst)
{
    for (const auto& [program, windowClass] : test::TerminalProgram::terminals()) {
        SCOPED_TRACE(program.toStdString());
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            ADD_FAILURE() << program.toStdString() << " is missing: scripts/install-deps installs it";
            continue;
        }
        const QString text = u"echo one"_s;
        const std::unique_ptr<Helper> paster = startPaster(text);
        test::TerminalProgram terminal(program, windowClass, 2 * text.toUtf8().size() + 1);
        ASSERT_TRUE(terminal.focus());
        paster->send("go now");
        EXPECT_EQ(paster->waitFor("result:"), "pasted");
        // The next dictation once this one has arrived, as speaking it takes a while.
        for (QDeadlineTimer deadline(15000); terminal.typedSoFar().size() < text.size() && !deadline.hasExpired();)
            QThread::msleep(20);
        EXPECT_EQ(terminal.typedSoFar(), text.toUtf8());
        paster->send("go now");
        EXPECT_EQ(paster->waitFor("result:"), "pasted");
        EXPECT_EQ(terminal.typed(), (text + u" "_s + text).toUtf8());
    }
}

}  // namespace
}  // namespace corvane
