#include "invocation/ListeningModel.h"
#include "invocation/ListeningPanel.h"
#include "invocation/PillViews.h"

#include "foundation/Defaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The pill against the real X server: presenting it and clicking its buttons must leave the keyboard
// focus in the user's text field, or every paste would land in the pill.
class PillFocus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            GTEST_SKIP() << "needs the X server that scripts/test starts";
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        model.setOnConfirm([this] { ++confirmed; });
        model.setOnToastAction([this] { ++undone; });

        auto* layout = new QVBoxLayout(&editor);
        layout->addWidget(field);
        editor.setWindowTitle(u"Target"_s);
        editor.setGeometry(40, 40, 400, 80);
        editor.show();
        editor.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor, 10'000));
        field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return xFocusIsOnEditor() && field->hasFocus(); }, 10'000));
    }

    void TearDown() override
    {
        if (display)
            XCloseDisplay(display);
    }

    [[nodiscard]] bool xFocusIsOnEditor() const
    {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display, &focused, &revert);
        return focused == static_cast<Window>(editor.winId());
    }

    // Keys as a person types them, through the server to whichever window has the focus.
    void type(KeySym symbol)
    {
        const KeyCode code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XFlush(display);
    }

    void click(const QWidget* widget)
    {
        const QPoint at = widget->mapToGlobal(widget->rect().center());
        XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
    }

    void expectFocusKeptAndTyping(KeySym symbol, const QString& expected)
    {
        EXPECT_TRUE(xFocusIsOnEditor());
        EXPECT_EQ(QApplication::activeWindow(), &editor);
        EXPECT_TRUE(field->hasFocus());
        type(symbol);
        EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == expected; }, 10'000))
            << field->text().toStdString();
    }

    Display* display = nullptr;
    QWidget editor;
    QLineEdit* field = new QLineEdit(&editor);
    QTemporaryDir folder;
    Defaults defaults{folder.filePath(u"defaults.json"_s)};
    ListeningModel model;
    int confirmed = 0;
    int undone = 0;
};

TEST_F(PillFocus, TheFocusedFieldKeepsTheKeyboardWhileThePillShowsAndAfterItsButtonsAreClicked)
{
    ListeningPanel panel(model, defaults);
    model.setState(PillState::listening(true));
    panel.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 10'000));
    expectFocusKeptAndTyping(XK_a, u"a"_s);

    auto* capsule = qobject_cast<ListeningCapsule*>(panel.pillView()->pill());
    ASSERT_NE(capsule, nullptr);
    click(capsule->doneButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmed == 1; }, 10'000));
    expectFocusKeptAndTyping(XK_b, u"ab"_s);

    // The cancel's offer to undo, on the pill alone.
    model.setState(PillState::idle());
    model.setToast(PillToast(u"Dictation cancelled"_s, u"Undo"_s, 4.0));
    panel.present();
    ToastView* toast = panel.pillView()->toastView();
    ASSERT_NE(toast, nullptr);
    ASSERT_NE(toast->button(), nullptr);
    QTest::qWait(50);  // let the server map the new layout before aiming at the button
    click(toast->button());
    ASSERT_TRUE(QTest::qWaitFor([&] { return undone == 1; }, 10'000));
    expectFocusKeptAndTyping(XK_c, u"abc"_s);
    EXPECT_EQ(confirmed, 1);
}

}  // namespace
}  // namespace corvane

// Its own main: the real X server when one is there, offscreen otherwise (the test then skips).
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    else if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
