#include "FakeLiveNote.h"
#include "NotetakerHarness.h"

#include "capture/SplitDesktop.h"
#include "notetaker/panels/NotesPanel.h"
#include "notetaker/panels/LiveNotices.h"
#include "notetaker/panels/NotesView.h"
#include "support/SmallDisk.h"
#include "ui/CorvaneButton.h"
#include "ui/PillControls.h"
#include "ui/SelectionControls.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

// Last: the X11 headers define names that Qt uses.
#include "support/X11OtherProgram.h"

// The notes panel against a real X server and window manager: this program starts its own Xvfb split
// into two monitors side by side (800 × 900 each) and openbox, before it makes the application.

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

// Whether some other client holds the pointer grabbed: once the application has handed its press
// to the window manager, that is the window manager moving the window.
bool pointerHeldByAnotherClient()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const int status = XGrabPointer(display, DefaultRootWindow(display), False, ButtonReleaseMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    if (status == GrabSuccess)
        XUngrabPointer(display, CurrentTime);
    XCloseDisplay(display);
    return status == AlreadyGrabbed;
}

// The window manager has handled every request sent to it before now: it answers a request for the
// frame of a window of this call's own.
bool windowManagerCaughtUp()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(display, False);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    const bool answered = QTest::qWaitFor([&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        const bool set = XGetWindowProperty(display, probe, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                                            &remaining, &data) == Success && count == 4;
        if (data)
            XFree(data);
        return set;
    }, 10000);
    XDestroyWindow(display, probe);
    XCloseDisplay(display);
    return answered;
}

// Notes when the application has been handed a mouse press, and a release, anywhere.
struct PressSeen : QObject {
    PressSeen() { qApp->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            seen = true;
        if (event->type() == QEvent::MouseButtonRelease)
            released = true;
        return false;
    }
    bool seen = false;
    bool released = false;
};

// Takes away the panel's request for no decorations before it is first shown, as a window manager that
// reads no such request would treat it: the panel is framed.
void askForTheWindowManagersFrame(Window window)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XDeleteProperty(display, window, XInternAtom(display, "_MOTIF_WM_HINTS", False));
    XSync(display, False);
    XCloseDisplay(display);
}

// The top of the frame the window manager put around the window (0 without one).
long frameTop(Window window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    long top = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success
        && data && count == 4)
        top = reinterpret_cast<long*>(data)[2];
    if (data)
        XFree(data);
    XCloseDisplay(display);
    return top;
}

class NotesPanelX11 : public ::testing::Test {
protected:
    NotesPanelX11() { h.controller->setNotesPanelFactory(NotesPanel::factory(h.defaults)); }
    ~NotesPanelX11() override
    {
        if (h.controller->state() != NotetakerController::State::Idle)
            h.controller->endNote();
    }

    [[nodiscard]] NotesPanel* panel() const { return static_cast<NotesPanel*>(h.controller->existingNotesPanel()); }
    // Shown and mapped by the window manager, and Qt's geometry caught up with the server's, so clicks
    // aimed by Qt's geometry go where the server has the window.
    bool shown()
    {
        return panel() && QTest::qWaitFor([&] { return other.isViewable(Window(panel()->winId())); }, 10000) &&
               QTest::qWaitForWindowExposed(panel(), 10000) && QTest::qWaitFor([&] {
                   return panel()->mapToGlobal(QPoint(0, 0)) == other.origin(Window(panel()->winId()));
               }, 10000);
    }
    static QPoint centreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    OtherProgram other;
    NotetakerHarness h{{.countingTracks = true}};
};

TEST_F(NotesPanelX11, ShowingLeavesTheKeyboardWithTheOtherProgramAndAClickTakesItForTyping)
{
    ASSERT_TRUE(other.openEditor());
    h.controller->startOrShow();
    ASSERT_TRUE(shown());
    // The window manager keeps the editor active, and the keys keep going to it.
    QTest::qWait(300);
    EXPECT_EQ(other.active(), other.editor());
    EXPECT_EQ(other.focus(), other.editor());
    EXPECT_TRUE(other.editorGetsKeys());

    QLineEdit* title = panel()->view()->titleField();
    other.clickAt(centreOf(title));
    ASSERT_TRUE(QTest::qWaitFor([&] { return title->hasFocus(); }, 10000));
    const QString before = h.controller->title();
    other.pressKeys({XK_z});
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->title() != before; }, 10000));
    EXPECT_EQ(h.controller->title().size(), before.size() + 1);
    EXPECT_TRUE(h.controller->title().contains(u'z'));
}

TEST_F(NotesPanelX11, ACornerOnTheRightMonitorComesBack)
{
    h.defaults.set(NotesPanel::cornerKey, u"{1000, 120}"_s);
    h.controller->startOrShow();
    ASSERT_TRUE(shown());
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.origin(Window(panel()->winId())) == QPoint(1000, 120); }, 10000))
        << other.origin(Window(panel()->winId())).x() << "," << other.origin(Window(panel()->winId())).y();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->pos() == QPoint(1000, 120); }, 10000));

    // Dragged by its glass to the left monitor, hidden, and shown again: where the drag left it.
    // The grab point comes from the server: on a busy machine Qt's window may still hold the origin it
    // was made at for a while after the widget has its place.
    const QPoint grab = other.origin(Window(panel()->winId())) + QPoint(30, 120);
    other.pointTo(grab);
    PressSeen press;
    other.button(true);
    // The move starts once the application has seen the press, the press has moved past the drag
    // distance and the window manager took the pointer; motions sent before that would be lost on a
    // busy machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return press.seen; }, 10000));
    other.pointTo(grab + QPoint(0, 2 * QApplication::startDragDistance()));
    ASSERT_TRUE(QTest::qWaitFor([] { return pointerHeldByAnotherClient(); }, 10000));
    for (int step = 1; step <= 10; ++step) {
        other.pointTo(grab - QPoint(90 * step, -10 * step));
        QTest::qWait(20);
    }
    other.button(false);
    // The window manager moves it from its first motion on, so it lands near the pointer's path.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->pos().x() < 400; }, 10000))
        << panel()->pos().x() << "," << panel()->pos().y();
    QTest::qWait(200);
    const QPoint dropped = panel()->pos();
    ASSERT_LE(dropped.x() + 540, 800 - 8) << "the whole panel on the left monitor";
    EXPECT_GT(dropped.y(), 120);
    EXPECT_EQ(h.defaults.string(NotesPanel::cornerKey), u"{%1, %2}"_s.arg(dropped.x()).arg(dropped.y()));
    h.controller->endNote();
    ASSERT_FALSE(panel()->isVisible());
    h.controller->startOrShow();
    ASSERT_TRUE(shown());
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.origin(Window(panel()->winId())) == dropped; }, 10000));
}

TEST_F(NotesPanelX11, TheWindowManagersCloseDuringANoteShowsTheEndCard)
{
    h.controller->startOrShow();
    ASSERT_TRUE(shown());
    other.clickAt(centreOf(panel()->view()->titleField()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.active() == Window(panel()->winId()); }, 10000));
    other.pressKeys({XK_Alt_L, XK_F4});
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->confirmingEnd(); }, 10000));
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Recording);
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_NE(panel()->view()->card(), nullptr);
}

// A panel the window manager frames all the same stays where it stands as its cards open and close,
// and the next note opens there: the panel places and remembers its own window, not the frame around it.
TEST_F(NotesPanelX11, AFramedPanelKeepsItsPlaceThroughTheEndCard)
{
    h.defaults.set(NotesPanel::cornerKey, u"{100, 200}"_s);
    FakeLiveNote note;
    note.setState(LiveNoteControl::State::Recording);
    NotesPanel window(note, h.defaults);
    const auto id = Window(window.winId());
    askForTheWindowManagersFrame(id);
    ASSERT_FALSE(HasFatalFailure());
    window.refreshSize();
    window.orderFront();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isViewable(id) && frameTop(id) > 0; }, 20000));
    // Qt knows of the frame, and has the window where the server has it. Qt reads the frame as the
    // window manager takes the window in; on a busy machine it may look before the frame is there, and
    // looks again when the window is shown once more.
    const auto known = [&] {
        return window.pos() != window.geometry().topLeft() && other.origin(id) == window.geometry().topLeft();
    };
    if (!QTest::qWaitFor(known, 5000)) {
        window.orderOut();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !other.isViewable(id); }, 20000));
        window.orderFront();
    }
    ASSERT_TRUE(QTest::qWaitFor(known, 20000));
    const auto placed = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    const std::string before = placed(window.geometry());
    EXPECT_EQ(before, "100,200 540x660");
    const QPoint corner = window.geometry().topLeft();

    // As the controller does: each flag's change resizes the window.
    note.setNoteFile(MeetingStore::FileState::WaitsForRoom);
    note.setConfirmingEnd(true);
    window.refreshSize();
    ASSERT_NE(window.view()->card(), nullptr);
    EXPECT_EQ(placed(window.geometry()), before) << "with the card";
    note.setConfirmingEnd(false);
    window.refreshSize();
    EXPECT_EQ(placed(window.geometry()), before) << "after the card";
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.origin(id) == corner; }, 10000));

    window.orderOut();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other.isViewable(id); }, 10000));
    EXPECT_EQ(h.defaults.string(NotesPanel::cornerKey).toStdString(), "{100, 200}");
    window.refreshSize();
    window.orderFront();
    EXPECT_EQ(placed(window.geometry()), before) << "the next note";
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.isViewable(id) && other.origin(id) == corner; }, 10000))
        << other.origin(id).x() << "," << other.origin(id).y();
}

// A click on the End card's text, then on "End note", as a person clicks (press and release at once):
// the note ends at the first press of the button, and the window manager never takes the panel away
// from where it stands, through the card, a full disk's pause, and the next start.
class EndPressAfterACardClick : public ::testing::Test {
protected:
    EndPressAfterACardClick() { h.controller->setNotesPanelFactory(NotesPanel::factory(h.defaults)); }
    ~EndPressAfterACardClick() override
    {
        disk.makeRoom();
        if (h.controller->state() != NotetakerController::State::Idle)
            h.controller->endNote();
    }

    [[nodiscard]] NotesPanel* panel() const { return static_cast<NotesPanel*>(h.controller->existingNotesPanel()); }
    [[nodiscard]] Window panelWindow() const { return Window(panel()->winId()); }
    bool shown(QWidget& window)
    {
        const auto id = Window(window.winId());
        return QTest::qWaitFor([&] { return other.isViewable(id); }, 10000) && QTest::qWaitForWindowExposed(&window, 10000) &&
               QTest::qWaitFor([&] { return window.mapToGlobal(QPoint(0, 0)) == other.origin(id); }, 10000);
    }
    // A click as a person makes it on a plain part of the panel, and the application has had it.
    void clickOn(QWidget* widget)
    {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return widget->isVisible(); }, 10000));
        PressSeen click;
        other.clickAt(widget->mapToGlobal(widget->rect().center()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return click.released; }, 10000));
    }
    [[nodiscard]] QLabel* cardText() const
    {
        ConfirmationCard* card = panel()->view()->card();
        if (!card)
            return nullptr;
        for (QLabel* label : card->findChildren<QLabel*>()) {
            if (label->text() == card->message())
                return label;
        }
        return nullptr;
    }
    // The End card opened from the pill's End button, its text clicked, then "End note" clicked once.
    void endThroughTheCard()
    {
        clickOn(panel()->view()->controls()->buttons().at(0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->view()->card() != nullptr; }, 10000));
        ASSERT_TRUE(shown(*panel()));
        clickOn(cardText());
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(windowManagerCaughtUp());
        EXPECT_FALSE(pointerHeldByAnotherClient()) << "the window manager holds no move of the panel";
        clickOn(panel()->view()->card()->confirmButton());
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(QTest::qWaitFor([&] { return h.controller->state() == NotetakerController::State::Idle; }, 10000))
            << "the first press on End ends the note";
    }
    [[nodiscard]] QString savedCorner() const { return h.defaults.string(NotesPanel::cornerKey); }

    OtherProgram other;
    NotetakerHarness h;  // real tracks, on the small disk below
    test::SmallDisk disk{h.store->root(), 8 << 20};
};

TEST_F(EndPressAfterACardClick, TheFirstEndPressEndsTheNoteAndThePanelStays)
{
    h.defaults.set(NotesPanel::cornerKey, u"{200, 120}"_s);
    h.controller->startOrShow();
    ASSERT_TRUE(shown(*panel()));
    const QPoint place = other.origin(panelWindow());
    ASSERT_EQ(place, QPoint(200, 120));

    endThroughTheCard();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(savedCorner(), u"{200, 120}"_s) << "the panel never moved";

    // The next note, and a click on the card's text followed by Cancel: the card goes, the note runs.
    h.controller->startOrShow();
    ASSERT_TRUE(shown(*panel()));
    EXPECT_EQ(other.origin(panelWindow()), place);
    clickOn(panel()->view()->controls()->buttons().at(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->view()->card() != nullptr; }, 10000));
    clickOn(cardText());
    clickOn(panel()->view()->card()->cancelButton());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !h.controller->confirmingEnd(); }, 10000)) << "Cancel at its first press";
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Recording);
    EXPECT_EQ(other.origin(panelWindow()), place);
}

TEST_F(EndPressAfterACardClick, ThePanelStaysThroughAFullDiskAndTheNextStart)
{
    h.defaults.set(NotesPanel::cornerKey, u"{200, 60}"_s);
    h.controller->startOrShow();
    h.markNoteStart();
    ASSERT_TRUE(shown(*panel()));
    const QPoint place = other.origin(panelWindow());
    ASSERT_EQ(place, QPoint(200, 60));

    // Sound recorded, then the disk fills under the tracks: the panel says so where it stands.
    h.feed(*h.capture.micTrack, 0, 1.0);
    disk.fill();
    h.feed(*h.capture.micTrack, 1.0, 1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel()->view()->notice() != nullptr; }, 10000));
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Paused);
    clickOn(panel()->view()->notice());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(windowManagerCaughtUp());
    EXPECT_FALSE(pointerHeldByAnotherClient());
    EXPECT_EQ(other.origin(panelWindow()), place);
    EXPECT_EQ(savedCorner(), u"{200, 60}"_s);

    endThroughTheCard();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(savedCorner(), u"{200, 60}"_s);

    // The next start of the application: a new panel, from the saved place.
    FakeLiveNote note;
    note.setState(LiveNoteControl::State::Recording);
    NotesPanel next(note, h.defaults);
    next.refreshSize();
    next.orderFront();
    ASSERT_TRUE(shown(next));
    EXPECT_EQ(other.origin(Window(next.winId())), place);
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnSplitDesktop(argc, argv);
}
