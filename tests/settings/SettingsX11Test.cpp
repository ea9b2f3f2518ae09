// On a real X server with a window manager: while a shortcut is being recorded the key listener holds
// the whole keyboard; closing the main window ends the recording and gives the keyboard back, so keys
// reach other programs again.
#include "SettingsFixture.h"

#include "../capture/SplitDesktop.h"
#include "platform/KeyEventTap.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros would clash with.
#include "support/X11Keys.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

bool typeKey(KeySym symbol)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const KeyCode code = XKeysymToKeycode(display, symbol);
    const bool sent = code != 0 && XTestFakeKeyEvent(display, code, True, CurrentTime) != 0 &&
                      XTestFakeKeyEvent(display, code, False, CurrentTime) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

// Another program's focused line edit, which reports its text.
class Target {
public:
    Target()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(PASTE_HELPER_PATH), {u"target"_s, u"lineedit"_s});
    }
    ~Target()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    // The rest of the next line starting with prefix, while the event loop keeps running.
    QByteArray next(const QByteArray& prefix, int milliseconds = 15000)
    {
        for (QDeadlineTimer deadline(milliseconds); !deadline.hasExpired();) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith(prefix))
                    return line.mid(prefix.size()).isEmpty() ? QByteArray("<empty>") : line.mid(prefix.size());
            }
            m_process.waitForReadyRead(20);
            QCoreApplication::processEvents();
        }
        return {};
    }

private:
    QProcess m_process;
};

class SettingsX11Test : public SettingsFixture {};

TEST_F(SettingsX11Test, ClosingTheWindowDuringARecordingGivesTheKeyboardBack)
{
    std::unique_ptr<KeyEventTap> realTap = makeKeyEventTap(Clock::system());
    InvocationCoordinator x11Coordinator(
        InvocationEnvironment{defaults, clock, audio, speech, paster, probe, sync, transcriber},
        std::move(realTap));

    QWidget window;
    window.setWindowTitle(u"Corvane"_s);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsView(environment(&x11Coordinator)));
    window.resize(900, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    ASSERT_TRUE(x11Coordinator.accessibilityGranted()) << "the key listener did not start";

    Target target;
    ASSERT_EQ(target.next("ready"), "<empty>");
    x11Coordinator.recordShortcut(ShortcutAction::Idea);
    ASSERT_EQ(x11Coordinator.recordingAction(), ShortcutAction::Idea);
    ASSERT_TRUE(QTest::qWaitFor([] { return !keyboardIsFree(); }, 5000)) << "the recorder holds no keyboard";

    window.close();
    EXPECT_EQ(x11Coordinator.recordingAction(), std::nullopt);
    EXPECT_FALSE(x11Coordinator.hotkey().isRecording());
    ASSERT_TRUE(QTest::qWaitFor([] { return keyboardIsFree(); }, 5000));
    ASSERT_TRUE(typeKey(XK_a));
    EXPECT_EQ(QByteArray::fromBase64(target.next("text:")), "a");
    EXPECT_EQ(x11Coordinator.shortcuts().at(ShortcutAction::Idea), defaultShortcut(ShortcutAction::Idea));
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnSplitDesktop(argc, argv);
}
