// Meeting notes as a person takes them, in the real `corvane` executable on the X server with the
// private sound server and the local backend. A program named "zoom" takes the microphone, the prompt
// shows and a click on "Start Notetaker" begins the note; both sides speak; the call ends and so does
// the note, which reaches the account with both tracks. Without a call, left Alt + left Shift + N
// starts a note and shows the notes panel, whose transcript shows what you said; End and "End note"
// end it; quitting ends the next one with complete tracks. Needs what scripts/test starts: Xvfb,
// PulseAudio with the "micfeed" and "speaker" sinks, the session bus with a keyring.
#include "RunningApp.h"

#include "foundation/Defaults.h"
#include "local-backend/BackendHttp.h"
#include "local-backend-ai/SpeechBackend.h"
#include "notetaker/WavTrack.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/AccessibleControls.h"

// After gtest, whose names the X headers' macros would clash with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "WindowGrab.h"
#include "support/X11Keys.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// --- The X server, on connections of the test's own.

// The left Alt, left Shift and N keys pressed together.
bool pressNotetakerShortcut()
{
    return pressTogether({XK_Alt_L, XK_Shift_L, XK_n});
}

bool clickAt(QPoint at)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
    XSync(display, False);
    QThread::msleep(150);
    bool sent = XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    QThread::msleep(50);
    sent = XTestFakeButtonEvent(display, 1, False, CurrentTime) && sent;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

// The mapped top-level windows of the screen that the predicate accepts, by their rectangles.
std::vector<QRect> mappedWindows(const std::function<bool(Display*, Window, const XWindowAttributes&)>& accept)
{
    std::vector<QRect> found;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return found;
    const auto previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
            !accept(display, children[i], attributes))
            continue;
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
        found.emplace_back(x, y, attributes.width, attributes.height);
    }
    if (children)
        XFree(children);
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display);
    return found;
}

// The meeting prompt: the one floating window of its size.
std::optional<QRect> promptWindow()
{
    const std::vector<QRect> windows = mappedWindows([](Display*, Window, const XWindowAttributes& attributes) {
        return attributes.width == 480 && attributes.height == 60;
    });
    return windows.size() == 1 ? std::optional(windows.front()) : std::nullopt;
}

std::optional<QRect> windowTitled(const char* title)
{
    const std::vector<QRect> windows = mappedWindows([title](Display* display, Window window, const XWindowAttributes&) {
        char* name = nullptr;
        const bool same = XFetchName(display, window, &name) && name && std::strcmp(name, title) == 0;
        if (name)
            XFree(name);
        return same;
    });
    return windows.empty() ? std::nullopt : std::optional(windows.front());
}

// --- The accessibility bus: where the application shows a control, and what a text field holds.

using Accessible = accessible::Object;
using accessible::isShowing;
using accessible::nameOf;

void visit(AtspiAccessible* root, const std::function<void(AtspiAccessible*)>& each)
{
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count; ++i) {
        Accessible child(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!child)
            continue;
        each(child.get());
        visit(child.get(), each);
    }
}

// The application of this process on the bus, read afresh on every look.
Accessible applicationOf(qint64 pid)
{
    Accessible desktop(atspi_get_desktop(0));
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < count; ++i) {
        Accessible application(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (application && atspi_accessible_get_process_id(application.get(), nullptr) == guint(pid)) {
            atspi_accessible_set_cache_mask(application.get(), ATSPI_CACHE_NONE);
            return application;
        }
    }
    return {};
}

// Where the showing button of this name sits on the screen.
std::optional<QRect> buttonOnScreen(qint64 pid, const QString& name)
{
    std::optional<QRect> found;
    const Accessible application = applicationOf(pid);
    if (!application)
        return found;
    visit(application.get(), [&](AtspiAccessible* object) {
        if (found || atspi_accessible_get_role(object, nullptr) != ATSPI_ROLE_PUSH_BUTTON || nameOf(object) != name ||
            !isShowing(object))
            return;
        AtspiComponent* component = atspi_accessible_get_component_iface(object);
        if (!component)
            return;
        if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            if (rect->width > 0 && rect->height > 0)
                found = QRect(rect->x, rect->y, rect->width, rect->height);
            g_free(rect);
        }
        g_object_unref(component);
    });
    return found;
}

std::optional<QRect> waitForButton(qint64 pid, const QString& name)
{
    std::optional<QRect> found;
    eventually([&] { return (found = buttonOnScreen(pid, name)).has_value(); }, 30000);
    return found;
}

// The texts of the showing text fields of the application.
QStringList shownTexts(qint64 pid)
{
    QStringList texts;
    const Accessible application = applicationOf(pid);
    if (!application)
        return texts;
    visit(application.get(), [&](AtspiAccessible* object) {
        if (!isShowing(object))
            return;
        AtspiText* text = atspi_accessible_get_text_iface(object);
        if (!text)
            return;
        const gint count = atspi_text_get_character_count(text, nullptr);
        if (gchar* content = atspi_text_get_text(text, 0, count, nullptr)) {
            texts << QString::fromUtf8(content);
            g_free(content);
        }
        g_object_unref(text);
    });
    return texts;
}

// --- The sound server.

// A program of the sound server under the binary name it claims: records from the default input, or
// plays what the test writes to it into a sink (silence while nothing is written).
class SoundProgram {
public:
    SoundProgram(const QString& binary, const QStringList& command)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PULSE_PROP"_s, u"application.process.binary="_s + binary);
        m_process.setProcessEnvironment(environment);
        m_process.start(command.first(), command.mid(1));
        m_process.waitForStarted(10000);
    }
    ~SoundProgram() { end(); }
    static QStringList recording() { return {u"parecord"_s, u"--raw"_s, u"/dev/null"_s}; }
    // A fifth of a second stays buffered on the server: a busy machine leaves no holes in a sentence.
    static QStringList playing(const QString& sink)
    {
        return {u"pacat"_s, u"--playback"_s, u"-d"_s, sink, u"--raw"_s, u"--format=s16le"_s, u"--rate=16000"_s,
                u"--channels=1"_s, u"--latency-msec=200"_s};
    }
    void say(const QByteArray& samples)
    {
        m_process.write(samples);
        m_process.waitForBytesWritten(10000);
    }
    void end()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

QString playIntoMicrophone(const QString& rawFile)
{
    QProcess player;
    player.start(u"pacat"_s, {u"--playback"_s, u"--device=micfeed"_s, u"--raw"_s, u"--format=s16le"_s,
                              u"--rate=16000"_s, u"--channels=1"_s, rawFile});
    if (!player.waitForFinished(60000) || player.exitStatus() != QProcess::NormalExit || player.exitCode() != 0)
        return u"pacat failed: "_s + QString::fromLocal8Bit(player.readAllStandardError());
    return {};
}

// What is wrong with a track: a complete WAV file with at least a second in it; empty when nothing.
QString trackProblem(const QString& path)
{
    const WavTrack track(path);
    if (!track.complete)
        return path + u" is no complete 16 kHz mono 16-bit WAV file ("_s + track.header + u')';
    if (track.seconds() < 1)
        return path + u" holds less than a second"_s;
    return {};
}

QJsonObject readNote(const QString& folder)
{
    QFile file(folder + u"/note.json"_s);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The speakers of a saved note's transcript with their texts, in order.
QStringList spokenLines(const QJsonObject& note)
{
    QStringList lines;
    for (const QJsonValue segment : note.value(u"transcript"_s).toArray())
        lines << segment[u"speaker"_s].toString() + u": "_s + segment[u"text"_s].toString();
    return lines;
}

// The application signed up from the environment, with its own folders, the speech backend and the
// accessibility bus.
class NotetakerApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            GTEST_SKIP() << "needs the X server and the sound server that scripts/test starts";
        ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
        // Once per process: the library does not come back after atspi_exit().
        static const int accessibility = atspi_init();
        (void)accessibility;
    }
    void TearDown() override
    {
        application.reset();
        forgetStoredSession();
    }

    void launch(const std::vector<std::pair<QString, QVariant>>& settings)
    {
        const QString pulseRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString config = home.path() + u"/config"_s;
        const QString runtime = home.path() + u"/runtime"_s;
        data = home.path() + u"/data"_s;
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QDir().mkpath(config + u"/Corvane"_s));
        {
            Defaults defaults(config + u"/Corvane/defaults.json"_s);
            for (const auto& [key, value] : settings)
                ASSERT_TRUE(defaults.set(key, value));
        }
        const QString passwordFile = home.path() + u"/password"_s;
        {
            QFile file(passwordFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(password.toUtf8() + '\n');
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const std::pair<QString, QString> variables[] = {
            {u"QT_QPA_PLATFORM"_s, u"xcb"_s},
            {u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s},
            {u"XDG_DATA_HOME"_s, data},
            {u"XDG_CONFIG_HOME"_s, config},
            {u"XDG_CACHE_HOME"_s, home.path() + u"/cache"_s},
            {u"XDG_RUNTIME_DIR"_s, runtime},
            {u"PULSE_SERVER"_s, u"unix:"_s + pulseRuntime + u"/pulse/native"_s},
            {u"CORVANE_BACKEND_URL"_s, speech.backend->baseUrl().toString()},
            {u"CORVANE_PUBLISHABLE_KEY"_s, speech.backend->publishableKey()},
            {u"CORVANE_SITE_URL"_s, speech.backend->baseUrl().toString()},
            {u"CORVANE_REALTIME_HOST"_s, speech.backend->realtimeUrl().toString()},
            {u"CORVANE_EMAIL"_s, email},
            {u"CORVANE_PASSWORD_FILE"_s, passwordFile},
            {u"CORVANE_SIGN_UP_NAME"_s, u"Note Taker"_s},
        };
        for (const auto& [name, value] : variables)
            environment.insert(name, value);
        forgetStoredSession();
        application = std::make_unique<Program>(QStringLiteral(CORVANE_PATH), QStringList{}, environment);
        ASSERT_FALSE(application->waitFor("sync: login: ").isEmpty()) << log();
        ASSERT_EQ(application->waitFor("app: listening for shortcuts"), "<empty>") << log();
    }

    std::string log() const { return application ? application->log().toStdString() : std::string(); }

    // The sentence's speech with a second and a half of silence after it, for the utterance to close.
    QByteArray spoken(const QString& sentence)
    {
        const QByteArray samples = speech.audio.samples(sentence);
        EXPECT_FALSE(samples.isEmpty()) << speech.audio.error().toStdString();
        return samples + QByteArray(24000 * 2, '\0');
    }
    QString spokenFile(const QString& sentence)
    {
        const QString path = home.path() + u"/spoken.raw"_s;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(spoken(sentence));
        return path;
    }

    // The id of the note the log says ended for this reason.
    QString endedNote(const QByteArray& reason)
    {
        return QString::fromUtf8(application->waitFor("notetaker encerrou (" + reason + "): ", 30000));
    }
    QString noteFolder(const QString& id) const { return data + u"/Corvane/Meetings/"_s + id; }

    SpeechBackend speech;
    QTemporaryDir home;
    QString data;
    const QString email = u"note.taker@example.org"_s;
    const QString password = u"a long pass phrase"_s;
    std::unique_ptr<Program> application;
};

TEST_F(NotetakerApp, ACallsNoteStartsFromThePromptAndEndsWithTheCall)
{
    ASSERT_NO_FATAL_FAILURE(launch({{u"dictation.formatter"_s, u"off"_s}, {u"notetaker.stopWhenCallEnds"_s, true}}));
    const QString yourSentence = SpeechBackend::sentences().at(0);
    const QString theirSentence = SpeechBackend::sentences().at(2);

    // The call: its player is there first, quiet; then it takes the microphone.
    SoundProgram callPlayer(u"zoom"_s, SoundProgram::playing(u"speaker"_s));
    SoundProgram callRecorder(u"zoom"_s, SoundProgram::recording());
    std::optional<QRect> prompt;
    ASSERT_TRUE(eventually([&] { return (prompt = promptWindow()).has_value(); }, 30000)) << log();
    const std::optional<QRect> start = waitForButton(application->pid(), u"Start Notetaker"_s);
    ASSERT_TRUE(start.has_value()) << log();
    ASSERT_TRUE(prompt->contains(start->center()));
    ASSERT_TRUE(clickAt(start->center()));
    const QByteArray begun = application->waitFor("notetaker começou: ", 20000);
    ASSERT_TRUE(begun.startsWith("Zoom no ")) << log();
    // Only the call's program is heard on the call's side.
    EXPECT_FALSE(begun.contains("do sistema todo")) << begun.toStdString();

    // You speak, then they answer.
    ASSERT_EQ(playIntoMicrophone(spokenFile(yourSentence)), QString());
    const QByteArray answer = spoken(theirSentence);
    callPlayer.say(answer);
    QThread::msleep(ulong(answer.size() / 32) + 1000);

    // The call ends, and the note with it.
    callRecorder.end();
    callPlayer.end();
    const QString id = endedNote("encerrada");
    ASSERT_FALSE(id.isEmpty()) << log();
    EXPECT_TRUE(application->log().contains(u"notetaker: a call acabou, encerrando"_s));
    const QString folder = noteFolder(id);
    // Read at once: an ended note's tracks leave this computer once the account holds them.
    for (const char* track : {"/mic.wav", "/system.wav"})
        EXPECT_EQ(trackProblem(folder + QLatin1String(track)).toStdString(), "");
    QJsonObject note;
    const QStringList bothSides{u"you: "_s + yourSentence, u"others: "_s + theirSentence};
    EXPECT_TRUE(eventually([&] { return spokenLines(note = readNote(folder)) == bothSides; }, 30000))
        << spokenLines(note).join(u" | "_s).toStdString() << "\n" << log();
    EXPECT_TRUE(note.contains(u"endedAt"_s));
    EXPECT_EQ(note.value(u"service"_s).toString(), u"Zoom"_s);

    // The row reaches the account with both tracks.
    const Session session = speech.http->signIn(email, password);
    ASSERT_FALSE(session.accessToken.isEmpty());
    QJsonArray files;
    EXPECT_TRUE(eventually(
        [&] {
            const HttpReply reply =
                speech.http->get("/rest/v1/items?select=id,files&kind=eq.note", speech.http->headers(session.accessToken));
            for (const QJsonValue row : reply.array()) {
                if (row[u"id"_s].toString() == id)
                    files = row[u"files"_s].toArray();
            }
            return files.contains(u"mic.wav"_s) && files.contains(u"system.wav"_s);
        },
        60000))
        << QJsonDocument(files).toJson().toStdString() << log();
    EXPECT_TRUE(application->terminate()) << log();
}

TEST_F(NotetakerApp, TheShortcutStartsANoteInThePanelAndQuittingEndsTheNext)
{
    ASSERT_NO_FATAL_FAILURE(launch({{u"dictation.formatter"_s, u"off"_s}}));
    const QString sentence = SpeechBackend::sentences().at(0);

    ASSERT_TRUE(pressNotetakerShortcut());
    const QByteArray begun = application->waitFor("notetaker começou: ", 20000);
    ASSERT_TRUE(begun.startsWith("sem reunião, mic ligado, áudio do sistema todo")) << log();
    std::optional<QRect> panel;
    ASSERT_TRUE(eventually([&] { return (panel = windowTitled("Notes")).has_value(); }, 20000)) << log();

    // The timer in the pill runs: its top strip changes from one second to the next.
    const QRect pill(panel->x(), panel->y(), panel->width(), 56);
    const QImage before = grabScreenArea(pill);
    EXPECT_TRUE(eventually([&] { return grabScreenArea(pill) != before; }, 10000));

    // What you say shows as a "You" row of the transcription.
    const std::optional<QRect> tab = waitForButton(application->pid(), u"Transcription"_s);
    ASSERT_TRUE(tab.has_value()) << log();
    ASSERT_TRUE(clickAt(tab->center()));
    ASSERT_EQ(playIntoMicrophone(spokenFile(sentence)), QString());
    const auto showsYourRow = [&] {
        for (const QString& text : shownTexts(application->pid())) {
            const qsizetype row = text.indexOf(u"You"_s);
            if (row >= 0 && text.indexOf(sentence, row) > row)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually(showsYourRow, 30000)) << shownTexts(application->pid()).join(u" | "_s).toStdString();

    // End, then "End note" on the card: the panel goes and the note is saved as ended.
    const std::optional<QRect> end = waitForButton(application->pid(), u"End the note"_s);
    ASSERT_TRUE(end.has_value());
    ASSERT_TRUE(clickAt(end->center()));
    const std::optional<QRect> confirm = waitForButton(application->pid(), u"End note"_s);
    ASSERT_TRUE(confirm.has_value()) << log();
    ASSERT_TRUE(clickAt(confirm->center()));
    const QString id = endedNote("encerrada");
    ASSERT_FALSE(id.isEmpty()) << log();
    // Read at once: an ended note's tracks leave this computer once the account holds them.
    for (const char* track : {"/mic.wav", "/system.wav"})
        EXPECT_EQ(trackProblem(noteFolder(id) + QLatin1String(track)).toStdString(), "");
    EXPECT_TRUE(eventually([] { return !windowTitled("Notes").has_value(); }, 10000));
    EXPECT_TRUE(readNote(noteFolder(id)).contains(u"endedAt"_s));

    // The next note runs when the application is told to end: it ends too, its tracks complete.
    ASSERT_TRUE(pressNotetakerShortcut());
    ASSERT_FALSE(application->waitFor("notetaker começou: ", 20000).isEmpty()) << log();
    ASSERT_EQ(playIntoMicrophone(spokenFile(sentence)), QString());
    ASSERT_TRUE(application->terminate()) << log();
    const QString lines = application->log();
    const qsizetype at = lines.indexOf(u"notetaker encerrou (app fechou): "_s);
    ASSERT_GE(at, 0) << lines.toStdString();
    const QString quitID = lines.mid(at).section(u": "_s, 1, 1).section(u'\n', 0, 0).trimmed();
    ASSERT_NE(quitID, id);
    EXPECT_TRUE(readNote(noteFolder(quitID)).contains(u"endedAt"_s));
    for (const char* track : {"/mic.wav", "/system.wav"})
        EXPECT_EQ(trackProblem(noteFolder(quitID) + QLatin1String(track)).toStdString(), "");
}

}  // namespace
}  // namespace corvane::test
