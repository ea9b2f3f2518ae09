// The front application's name from the X server: the focused (or window-manager active) window's
// class, named by its installed desktop entry when there is one.

#include "platform/FrontApplication.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>


using namespace Qt::StringLiterals;

namespace corvane {
namespace {

class FrontApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the X server that scripts/test starts";
        ASSERT_TRUE(display);
        root = DefaultRootWindow(display);
        ASSERT_TRUE(data.isValid());
        QDir(data.path()).mkpath(u"applications"_s);
        previousData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    }
    void TearDown() override
    {
        if (!display)
            return;
        XDeleteProperty(display, root, activeAtom());
        for (Window window : windows)
            XDestroyWindow(display, window);
        XSync(display, False);
        qputenv("XDG_DATA_HOME", previousData);
    }

    // A mapped top-level window of the given class, with an unnamed child inside it.
    std::pair<Window, Window> makeWindow(const char* instance, const char* windowClass)
    {
        const Window top = XCreateSimpleWindow(display, root, 0, 0, 80, 40, 0, 0, 0);
        XClassHint hint{const_cast<char*>(instance), const_cast<char*>(windowClass)};
        XSetClassHint(display, top, &hint);
        const Window child = XCreateSimpleWindow(display, top, 0, 0, 20, 20, 0, 0, 0);
        XMapWindow(display, child);
        XMapWindow(display, top);
        XSync(display, False);
        windows << top;
        return {top, child};
    }
    void focus(Window window)
    {
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
    }
    Atom activeAtom() { return XInternAtom(display, "_NET_ACTIVE_WINDOW", False); }
    void setActive(Window window)
    {
        XChangeProperty(display, root, activeAtom(), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&window), 1);
        XSync(display, False);
    }
    void installDesktopEntry(const QString& id, const QByteArray& contents)
    {
        QFile file(data.path() + u"/applications/"_s + id + u".desktop"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // One connection for the whole program: Xvfb resets itself whenever its last client leaves, and
    // refuses connections meanwhile.
    static inline Display* display = qEnvironmentVariableIsEmpty("DISPLAY") ? nullptr : XOpenDisplay(nullptr);
    Window root = None;
    QList<Window> windows;
    QTemporaryDir data;
    QByteArray previousData;
};

TEST_F(FrontApplicationTest, NamesTheFocusedWindowsApplication)
{
    installDesktopEntry(u"sketchpad"_s, "[Desktop Entry]\nType=Application\nName=Sketch Pad\n"
                                        "[Desktop Action New]\nName=New Sketch\n");
    installDesktopEntry(u"Ledger"_s, "[Desktop Entry]\nName=Ledger Books\n");
    const struct {
        const char* name;
        const char* instance;
        const char* windowClass;
        std::optional<QString> expected;
    } cases[] = {
        {"no desktop entry: the class", "notes", "Notes", u"Notes"_s},
        {"entry found by the lower-case class", "sketch", "Sketchpad", u"Sketch Pad"_s},
        {"entry found by the class as it is", "ledger", "Ledger", u"Ledger Books"_s},
        {"no class: the instance", "calc", "", u"calc"_s},
        {"a class naming a path is no entry", "x", "../applications/sketchpad", u"../applications/sketchpad"_s},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto [top, child] = makeWindow(row.instance, row.windowClass);
        focus(child);  // focus on an unnamed child still names its top-level window
        // A window manager on the shared display may have named an earlier row's window as active.
        setActive(top);
        EXPECT_EQ(frontApplicationName(), row.expected);
    }
}

TEST_F(FrontApplicationTest, TheWindowManagersActiveWindowWinsOverTheFocus)
{
    const auto [focused, focusedChild] = makeWindow("terminal", "Terminal");
    const auto [active, activeChild] = makeWindow("browser", "Browser");
    focus(focusedChild);
    setActive(active);
    EXPECT_EQ(frontApplicationName(), u"Browser"_s);
}

TEST_F(FrontApplicationTest, NothingFocusedOrAGoneWindowIsNoNameAndAGoneActiveWindowLeavesItToTheFocus)
{
    focus(PointerRoot);
    EXPECT_EQ(frontApplicationName(), std::nullopt);

    const auto [top, child] = makeWindow("gone", "Gone");
    setActive(top);
    XDestroyWindow(display, top);
    windows.removeAll(top);
    XSync(display, False);
    EXPECT_EQ(frontApplicationName(), std::nullopt);

    // A window manager that quit can leave its last active window behind: the focus names the application.
    const auto [focused, focusedChild] = makeWindow("terminal", "Terminal");
    focus(focusedChild);
    EXPECT_EQ(frontApplicationName(), u"Terminal"_s);
}

}  // namespace
}  // namespace corvane
