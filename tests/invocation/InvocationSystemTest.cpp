// A dictation from the key to the text in another program's field: XTest holds the Menu key (the fn
// stand-in) while synthetic speech plays into the private sound server's virtual microphone; on the
// release the local backend recognises it and the text is pasted into a focused line edit of a second
// X client. Needs what scripts/test starts: Xvfb, PulseAudio with the "micfeed" sink, the session bus.
#include "local-backend-ai/SpeechBackend.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// After the test framework: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// A helper process read line by line.
class Child {
public:
    Child(const QString& program, const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
    }
    ~Child()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    QByteArray waitFor(const QByteArray& prefix, int milliseconds = 20000)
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

private:
    QProcess m_process;
};

// The Menu key through XTest, on its own connection.
bool menuKey(bool down)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const KeyCode menu = XKeysymToKeycode(display, XK_Menu);
    const bool sent = menu != 0 && XTestFakeKeyEvent(display, menu, down ? True : False, CurrentTime) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

TEST(InvocationEndToEnd, HeldMenuKeyDictatesIntoAnotherProgram)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server and the private sound server (scripts/test starts them)";
    SpeechBackend speech;
    ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
    const QString sentence = SpeechBackend::sentences().at(0);
    ASSERT_FALSE(speech.audio.wav(sentence).isEmpty()) << speech.audio.error().toStdString();
    const QString wav = speech.folder.path() + u"/spoken.wav"_s;
    {
        QFile file(wav);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(speech.audio.wav(sentence));
    }

    Child target(QStringLiteral(PASTE_HELPER_PATH), {u"target"_s, u"lineedit"_s});
    ASSERT_EQ(target.waitFor("ready"), "<empty>");

    QTemporaryDir data;
    Child app(QStringLiteral(INVOCATION_HELPER_PATH),
              {speech.backend->baseUrl().toString(), speech.backend->publishableKey(), speech.realtimeUrl().toString(),
               SpeechBackend::email(), SpeechBackend::password(), data.path()});
    ASSERT_EQ(app.waitFor("ready"), "<empty>");

    ASSERT_TRUE(menuKey(true));
    EXPECT_EQ(app.waitFor("listening"), "<empty>");
    QProcess play;
    play.start(u"paplay"_s, {u"-d"_s, u"micfeed"_s, wav});
    EXPECT_TRUE(play.waitForFinished(20000));
    EXPECT_EQ(play.exitCode(), 0);
    ASSERT_TRUE(menuKey(false));

    EXPECT_EQ(QByteArray::fromBase64(target.waitFor("text:", 30000)), sentence.toUtf8());
    const QByteArray trace = app.waitFor("trace:", 30000);
    ASSERT_FALSE(trace.isEmpty());
    const QJsonObject line = QJsonDocument::fromJson(trace).object();
    EXPECT_EQ(line.value(u"outcome"_s).toString(), u"completed"_s);
    EXPECT_EQ(line.value(u"delivery"_s).toString(), u"pasted"_s);
    const QByteArray record = app.waitFor("record:");
    EXPECT_TRUE(record.startsWith(line.value(u"id"_s).toString().toUtf8() + " clip:")) << record.toStdString();
    EXPECT_GT(record.mid(record.indexOf("clip:") + 5).toLongLong(), 44);

    QFile traces(data.path() + u"/data/traces.jsonl"_s);
    ASSERT_TRUE(traces.open(QIODevice::ReadOnly));
    EXPECT_EQ(traces.readAll().count('\n'), 1);
}

}  // namespace
}  // namespace corvane::test
