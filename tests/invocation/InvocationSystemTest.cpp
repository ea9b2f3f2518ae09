// Voice invocation end to end on the desktop: the user starts a dictation from the keyboard (XTest
// holds the Menu key, the fn stand-in) and speaks into the microphone (synthetic speech played into the
// private sound server's sink that feeds the virtual microphone); the local backend recognises it
// against a grammar and the text is pasted into a focused line edit of another X client. The
// application runs as its own X client (invocation-helper, invocation-app-helper), with the
// coordinator and everything real below it. Needs what scripts/test starts: Xvfb, PulseAudio with the
// "micfeed" sink, the session bus.
#include "foundation/AppPaths.h"
#include "local-backend-ai/SpeechBackend.h"
#include "stores/DictationStore.h"
#include "stores/FakeClipTranscriber.h"
#include "stores/VoiceStoreServices.h"
#include "support/FakeSyncEngine.h"
#include "support/TemporaryRoot.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros (None, Bool) would clash with.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// A helper process that reports one event per line on its standard output.
class LineProcess {
public:
    LineProcess(const QString& program, const QStringList& arguments, const QMap<QString, QString>& environment)
    {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        // A real X client, with a clipboard other programs can read.
        variables.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        // Qt shows its widgets on the accessibility bus only when asked to; the paster asks that bus
        // whether the focused element takes text.
        variables.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            variables.insert(it.key(), it.value());
        m_process.setProcessEnvironment(variables);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
    }
    ~LineProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // The rest of the first line from now on that starts with prefix ("<empty>" when nothing follows
    // it); an empty array when none comes in time or the process ended.
    QByteArray waitFor(const QByteArray& prefix, int milliseconds = 30000)
    {
        QDeadlineTimer deadline(milliseconds);
        for (;;) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                m_lines.append(line);
                if (line.startsWith("error:"))
                    ADD_FAILURE() << m_process.program().toStdString() << ": " << line.toStdString();
                if (line.startsWith(prefix))
                    return line.size() == prefix.size() ? QByteArray("<empty>") : line.mid(prefix.size());
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
        }
    }

    void send(const QByteArray& line) { m_process.write(line + '\n'); }

    // Closes the input, which asks the helper to quit; true when it ended with status 0. Every line it
    // printed is in lines() afterwards.
    bool finish()
    {
        m_process.closeWriteChannel();
        const bool ended = m_process.waitForFinished(30000);
        while (m_process.canReadLine())
            m_lines.append(m_process.readLine().trimmed());
        const QByteArray rest = m_process.readAll().trimmed();
        if (!rest.isEmpty())
            m_lines.append(rest);
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    [[nodiscard]] const QByteArrayList& lines() const { return m_lines; }

private:
    QProcess m_process;
    QByteArrayList m_lines;
};

// The user's keyboard: key events through XTest, exactly one press and one release each.
class Keyboard {
public:
    Keyboard() : m_display(XOpenDisplay(nullptr)) {}
    ~Keyboard()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    struct Key {
        KeySym symbol;
        bool down;
    };

    [[nodiscard]] bool isOpen() const { return m_display != nullptr; }
    void send(const std::vector<Key>& keys)
    {
        for (const Key& key : keys) {
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key.symbol), key.down ? True : False,
                              CurrentTime);
            XSync(m_display, False);
        }
    }

    Display* m_display;
};

// Plays 16 kHz mono 16-bit samples into the sink the virtual microphone records; returns when the
// sound server has played them, or an error.
QString playIntoMicrophone(const QString& rawFile)
{
    QProcess player;
    player.start(u"pacat"_s, {u"--playback"_s, u"--device=micfeed"_s, u"--raw"_s, u"--format=s16le"_s,
                              u"--rate=16000"_s, u"--channels=1"_s, rawFile});
    if (!player.waitForFinished(60000) || player.exitStatus() != QProcess::NormalExit || player.exitCode() != 0)
        return u"pacat failed: "_s + player.errorString() + u' ' + QString::fromLocal8Bit(player.readAllStandardError());
    return {};
}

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

    LineProcess target(QStringLiteral(PASTE_HELPER_PATH), {u"target"_s, u"lineedit"_s}, {});
    ASSERT_EQ(target.waitFor("ready"), "<empty>");

    QTemporaryDir data;
    LineProcess app(QStringLiteral(INVOCATION_HELPER_PATH),
              {speech.backend->baseUrl().toString(), speech.backend->publishableKey(), speech.realtimeUrl().toString(),
               SpeechBackend::email(), SpeechBackend::password(), data.path()},
                    {});
    ASSERT_EQ(app.waitFor("ready"), "<empty>");

    QElapsedTimer sinceKeyDown;
    sinceKeyDown.start();
    ASSERT_TRUE(menuKey(true));
    EXPECT_EQ(app.waitFor("listening"), "<empty>");
    // The pill's window comes on screen 0.12 s after the key went down, not before.
    EXPECT_EQ(app.waitFor("pill"), "<empty>");
    EXPECT_GE(sinceKeyDown.elapsed(), 120);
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

struct WavFormat {
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint16 bitsPerSample = 0;
    double seconds = 0;
};

// The format of a plain 44-byte-header WAV file; nullopt when the bytes are not one.
std::optional<WavFormat> readWav(const QByteArray& file)
{
    if (file.size() < 44 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE" || file.mid(36, 4) != "data")
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const uchar*>(file.constData());
    WavFormat format;
    format.channels = qFromLittleEndian<quint16>(bytes + 22);
    format.sampleRate = qFromLittleEndian<quint32>(bytes + 24);
    format.bitsPerSample = qFromLittleEndian<quint16>(bytes + 34);
    const quint32 dataBytes = qFromLittleEndian<quint32>(bytes + 40);
    if (dataBytes != quint32(file.size() - 44) || format.sampleRate == 0 || format.channels == 0)
        return std::nullopt;
    format.seconds = double(dataBytes) / (format.sampleRate * format.channels * (format.bitsPerSample / 8));
    return format;
}

// One way of running a dictation from the keyboard: the keys that start it, the keys that send it
// once the speech has been played, and the mode its trace records. fn, the default push-to-talk key,
// is the Menu key on this desktop; fn+Space toggles hands-free.
struct Dictating {
    std::string name;
    std::vector<Keyboard::Key> start;
    std::vector<Keyboard::Key> send;
    QString mode;
};

void PrintTo(const Dictating& way, std::ostream* out)
{
    *out << way.name;
}

const Dictating dictatingWays[] = {
    {"HoldingPushToTalk", {{XK_Menu, true}}, {{XK_Menu, false}}, u"pushToTalk"_s},
    // Space while fn is held turns the push-to-talk into hands-free, and fn's release no longer ends
    // it; the next fn press sends it.
    {"TogglingHandsFree", {{XK_Menu, true}, {XK_space, true}, {XK_space, false}, {XK_Menu, false}},
     {{XK_Menu, true}, {XK_Menu, false}}, u"handsFree"_s},
};

class DesktopInvocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            GTEST_SKIP() << "needs the X server and the sound server that scripts/test starts";
        ASSERT_TRUE(keyboard.isOpen());
        ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
    }

    // The application, signed in to the local backend as the speaker, keeping its files below root.
    [[nodiscard]] std::unique_ptr<LineProcess> startApplication() const
    {
        return std::make_unique<LineProcess>(
            QStringLiteral(INVOCATION_APP_HELPER_PATH),
            QStringList{root.path(), speech.backend->baseUrl().toString(), speech.backend->publishableKey(),
                        speech.backend->realtimeUrl().toString(), test::SpeechBackend::email()},
            QMap<QString, QString>{{u"CORVANE_TEST_PASSWORD"_s, test::SpeechBackend::password()}});
    }

    // The sentence's speech followed by silence, so that the last word has reached the microphone
    // before the key goes up; the path of the raw file and the speech's own length in seconds.
    std::pair<QString, double> spokenFile(const QString& sentence, const QString& name = u"spoken.raw"_s)
    {
        const QByteArray samples = speech.audio.samples(sentence);
        EXPECT_FALSE(samples.isEmpty()) << speech.audio.error().toStdString();
        const QString path = QDir(speech.folder.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(samples + QByteArray(16000 * 2, '\0'));  // one second of silence
        return {path, double(samples.size()) / (16000 * 2)};
    }

    Keyboard keyboard;
    test::SpeechBackend speech;
    test::TemporaryRoot root;
};

class InvocationSystemTest : public DesktopInvocation, public ::testing::WithParamInterface<Dictating> {};

TEST_P(InvocationSystemTest, TheSpokenSentenceArrivesInTheFocusedFieldOfAnotherApplication)
{
    const Dictating& way = GetParam();
    const QString sentence = test::SpeechBackend::sentences().at(0);
    const auto [spoken, speechSeconds] = spokenFile(sentence);
    ASSERT_GT(speechSeconds, 0.5);

    LineProcess target(QStringLiteral(PASTE_HELPER_PATH), {u"target"_s, u"lineedit"_s}, {});
    ASSERT_EQ(target.waitFor("ready"), "<empty>");
    const std::unique_ptr<LineProcess> application = startApplication();
    ASSERT_EQ(application->waitFor("ready"), "<empty>");

    keyboard.send(way.start);
    ASSERT_EQ(application->waitFor("listening"), "<empty>");
    const QByteArray capturing = application->waitFor("capturing");
    const QString played = capturing.isEmpty() ? QString() : playIntoMicrophone(spoken);
    keyboard.send(way.send);
    ASSERT_EQ(capturing, "<empty>");
    ASSERT_TRUE(played.isEmpty()) << played.toStdString();
    EXPECT_EQ(application->waitFor("stopped"), "<empty>");

    // The whole content of the field: pasted once, and no key of the shortcut typed into it.
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(target.waitFor("text:"))), sentence);
    const QByteArray completed = application->waitFor("completed:");
    ASSERT_FALSE(completed.isEmpty());
    // The text went through the clipboard, which the application still serves.
    target.send("clipboard");
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(target.waitFor("clipboard:"))), sentence);
    ASSERT_TRUE(application->finish()) << application->lines().join('\n').toStdString();

    // The saved dictation, read back by a store of its own from the application's folder.
    test::FakeSyncEngine sync;
    test::FakeClipTranscriber transcriber;
    const DictationStore dictations(AppPaths::dataSubfolder(u"Dictations"_s), VoiceStoreServices{sync, transcriber});
    ASSERT_EQ(dictations.records().size(), 1);
    const DictationRecord& record = dictations.records().first();
    EXPECT_EQ(record.text, sentence);
    EXPECT_EQ(record.asr, u"voxtralRealtime"_s);
    EXPECT_EQ(record.formatter, u"off"_s);
    ASSERT_TRUE(record.latencyMs.has_value());
    EXPECT_GT(*record.latencyMs, 0.0);
    EXPECT_TRUE(application->lines().contains("reported:dictation/" + record.id.toUtf8()))
        << application->lines().join('\n').toStdString();

    // Its clip holds all the speech the microphone heard, in the stores' format.
    QFile clipFile(dictations.clipPath(record.id));
    ASSERT_TRUE(clipFile.open(QIODevice::ReadOnly)) << clipFile.fileName().toStdString();
    const std::optional<WavFormat> clip = readWav(clipFile.readAll());
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->channels, 1);
    EXPECT_EQ(clip->sampleRate, 16000u);
    EXPECT_EQ(clip->bitsPerSample, 16);
    EXPECT_GE(clip->seconds, speechSeconds);
    EXPECT_NEAR(record.seconds, clip->seconds, 0.1);

    // Exactly one trace line, for this invocation.
    QFile traceFile(QDir(AppPaths::dataFolder()).filePath(u"traces.jsonl"_s));
    ASSERT_TRUE(traceFile.open(QIODevice::ReadOnly)) << traceFile.fileName().toStdString();
    const QByteArray traces = traceFile.readAll();
    ASSERT_TRUE(traces.endsWith('\n'));
    const QByteArrayList lines = traces.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 1) << traces.toStdString();
    EXPECT_EQ(lines.first(), completed);
    QJsonParseError parseError;
    const QJsonObject trace = QJsonDocument::fromJson(lines.first(), &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << lines.first().toStdString();
    SCOPED_TRACE(lines.first().toStdString());
    EXPECT_EQ(trace.value(u"id"_s).toString(), record.id);
    const std::map<QString, QString> fields{
        {u"outcome"_s, u"completed"_s}, {u"mode"_s, way.mode}, {u"purpose"_s, u"dictation"_s},
        {u"delivery"_s, u"pasted"_s},   {u"asr"_s, u"voxtralRealtime"_s}, {u"formatter"_s, u"off"_s},
        {u"inputDevice"_s, u"VirtualMic"_s},
    };
    for (const auto& [key, value] : fields)
        EXPECT_EQ(trace.value(key).toString(), value) << key.toStdString();
    EXPECT_EQ(trace.value(u"textChars"_s).toInt(), sentence.size());
    for (const QString& absent : {u"abortReason"_s, u"formatFellBack"_s, u"dictationError"_s, u"streamingError"_s})
        EXPECT_FALSE(trace.contains(absent)) << absent.toStdString();

    // The marks of the main road, in the order the invocation passed them.
    const QJsonObject marks = trace.value(u"marks"_s).toObject();
    const QStringList road{u"keyDown"_s,      u"keyDownHandled"_s, u"micStarted"_s, u"micFirstAudio"_s,
                           u"release"_s,      u"releaseHandled"_s, u"asrFinal"_s,   u"delivered"_s};
    qint64 previous = 0;
    for (const QString& stage : road) {
        ASSERT_TRUE(marks.contains(stage)) << stage.toStdString();
        const qint64 mark = marks.value(stage).toInteger();
        EXPECT_GE(mark, previous) << stage.toStdString();
        previous = mark;
    }
    EXPECT_FALSE(marks.contains(u"aborted"_s));
}

// The earlier text is still pasted when it is ready, also when push-to-talk is already held again for
// the next dictation: the paste's own Ctrl+V is no chord that would end the new one.
TEST_F(DesktopInvocation, HoldingPushToTalkAgainBeforeThePasteKeepsBothDictations)
{
    const QString first = test::SpeechBackend::sentences().at(0);
    const QString second = test::SpeechBackend::sentences().at(1);
    const QString firstSpoken = spokenFile(first, u"first.raw"_s).first;
    const QString secondSpoken = spokenFile(second, u"second.raw"_s).first;

    LineProcess target(QStringLiteral(PASTE_HELPER_PATH), {u"target"_s, u"lineedit"_s}, {});
    ASSERT_EQ(target.waitFor("ready"), "<empty>");
    const std::unique_ptr<LineProcess> application = startApplication();
    ASSERT_EQ(application->waitFor("ready"), "<empty>");

    keyboard.send({{XK_Menu, true}});
    ASSERT_EQ(application->waitFor("listening"), "<empty>");
    ASSERT_EQ(application->waitFor("capturing"), "<empty>");
    const QString playedFirst = playIntoMicrophone(firstSpoken);
    // Released and held again at once: the first text is still being recognised.
    keyboard.send({{XK_Menu, false}, {XK_Menu, true}});
    ASSERT_TRUE(playedFirst.isEmpty()) << playedFirst.toStdString();
    ASSERT_EQ(application->waitFor("listening"), "<empty>");
    ASSERT_EQ(application->waitFor("capturing"), "<empty>");
    const QString playedSecond = playIntoMicrophone(secondSpoken);
    keyboard.send({{XK_Menu, false}});
    ASSERT_TRUE(playedSecond.isEmpty()) << playedSecond.toStdString();

    // The first completion may end before the second press is capturing: its line is then already read.
    const auto completions = [&application] {
        std::vector<QJsonObject> found;
        for (const QByteArray& line : application->lines()) {
            if (line.startsWith("completed:"))
                found.push_back(QJsonDocument::fromJson(line.mid(int(qstrlen("completed:")))).object());
        }
        return found;
    };
    QDeadlineTimer completing(30000);
    while (completions().size() < 2
           && !application->waitFor("completed:", int(std::max<qint64>(completing.remainingTime(), 1))).isEmpty()) {
    }
    std::vector<QJsonObject> traces = completions();
    ASSERT_EQ(traces.size(), 2u) << application->lines().join('\n').toStdString();
    for (const QJsonObject& trace : traces) {
        SCOPED_TRACE(QJsonDocument(trace).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(trace.value(u"outcome"_s).toString(), u"completed"_s);
        EXPECT_FALSE(trace.contains(u"abortReason"_s));
        EXPECT_EQ(trace.value(u"delivery"_s).toString(), u"pasted"_s);
    }
    const auto mark = [](const QJsonObject& trace, const QString& stage) {
        return trace.value(u"marks"_s).toObject().value(stage).toInteger();
    };
    std::sort(traces.begin(), traces.end(),
              [&](const QJsonObject& a, const QJsonObject& b) { return mark(a, u"keyDown"_s) < mark(b, u"keyDown"_s); });
    EXPECT_GT(mark(traces.at(0), u"delivered"_s), mark(traces.at(1), u"keyDown"_s))
        << "the first text was pasted before push-to-talk went down again";
    // Both texts, in the order they were spoken, in the one field, kept apart as typed text would be.
    QString field;
    QDeadlineTimer deadline(30000);
    while (!(field.contains(first) && field.contains(second)) && !deadline.hasExpired()) {
        const QByteArray text = target.waitFor("text:", int(std::max<qint64>(deadline.remainingTime(), 1)));
        if (text.isEmpty())
            break;
        field = QString::fromUtf8(QByteArray::fromBase64(text));
    }
    EXPECT_EQ(field, first + u" "_s + second);
    ASSERT_TRUE(application->finish()) << application->lines().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Keys, InvocationSystemTest, ::testing::ValuesIn(dictatingWays),
                         [](const ::testing::TestParamInfo<Dictating>& info) { return info.param.name; });

}  // namespace
}  // namespace corvane::test
