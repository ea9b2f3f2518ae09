// The row's copy link against the real X server: while this process owns the clipboard, another X
// client asks for it and reads the account's share address.
#include "NotesBackendFixture.h"

#include "pages/NotetakerView.h"
#include "pages/PageSupport.h"
#include "ui/ListPage.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

// After the test framework: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace corvane::test {
namespace {

// The CLIPBOARD selection as UTF-8, asked for over a connection of its own, as any other program
// would; Qt's events run meanwhile so this process can answer. Empty when nobody answers in time.
QByteArray clipboardOfX()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "CORVANE_TEST_PASTE", False);
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    QByteArray text;
    XEvent event;
    const QDeadlineTimer deadline(10000);
    bool answered = false;
    while (!answered && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        answered = XCheckTypedWindowEvent(display, window, SelectionNotify, &event);
    }
    if (answered && event.xselection.property != 0) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count,
                               &left, &data) == Success && data) {
            text = QByteArray(reinterpret_cast<const char*>(data), int(count));
            XFree(data);
        }
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return text;
}

TEST_F(NotesAgainstBackend, CopyLinkPutsTheShareAddressOnTheXClipboard)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "this test needs an X server (DISPLAY)";
    MeetingStore::Record note = here->newRecord(MeetingStore::newNoteTitle, u"Meet"_s, u"browser"_s);
    note.title = u"Revisão do orçamento"_s;
    note.endedAt = QDateTime::currentDateTimeUtc();
    note.duration = 600;
    here->save(note);
    idle(*hereEngine);

    NotetakerView view(*here, control, {pageClock, page::copyPlainText, {}});
    view.resize(1000, 800);
    view.show();
    auto* listed = qobject_cast<DayGroups*>(view.content());
    ASSERT_NE(listed, nullptr);
    listed->ensureBuilt(listed->itemCount());
    MeetingRow* row = view.row(note.id);
    ASSERT_NE(row, nullptr);

    page::copyPlainText(u"before the copy"_s);
    ASSERT_EQ(clipboardOfX(), "before the copy");
    QTest::mouseClick(row->linkButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->linkCopied(); }, 20000));
    const QUrl link(QString::fromUtf8(clipboardOfX()));
    EXPECT_TRUE(link.path().startsWith(u"/s/"_s)) << link.toString().toStdString();
    EXPECT_EQ(link, QUrl(QGuiApplication::clipboard()->text()));
}

}  // namespace
}  // namespace corvane::test

// Its own main: the clipboard is the real X server's, so the widgets run on it. Without a display the
// tests can still be listed, and fail.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    return RUN_ALL_TESTS();
}
