// The application as a person runs it: the real `corvane` executable on the X server with the private
// sound server and the local backend. It signs up from the environment, listens for the Menu key
// (held through XTest), hears synthetic speech in the virtual microphone, pastes the text into another
// program's focused line edit or a terminal, saves the dictation and syncs it to the backend; SIGTERM
// then quits it through the orderly path. Needs what scripts/test starts: Xvfb, PulseAudio with the
// "micfeed" sink, the session bus with a keyring; one test starts a window manager of its own.
#include "RunningApp.h"

#include "app/RootView.h"
#include "app/WindowChrome.h"
#include "backend/Backend.h"
#include "backend/client/BackendAuth.h"
#include "foundation/Defaults.h"
#include "platform/SecretStore.h"
#include "speech/AwaitTask.h"
#include "local-backend/BackendHttp.h"
#include "local-backend-ai/SpeechBackend.h"
#include "stores/DictationStore.h"
#include "speech/TerminalProgram.h"
#include "stores/FakeClipTranscriber.h"
#include "support/AccessibleControls.h"
#include "support/FakeSyncEngine.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros would clash with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

struct Key {
    KeySym symbol;
    bool down;
};

// Presses and releases keys through XTest, in order, as a person's fingers would.
bool sendKeys(const std::vector<Key>& keys)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool sent = true;
    for (const Key& key : keys) {
        const KeyCode code = XKeysymToKeycode(display, key.symbol);
        sent = sent && code != 0 && XTestFakeKeyEvent(display, code, key.down ? True : False, CurrentTime) != 0;
        XSync(display, False);
        QThread::msleep(30);
    }
    XCloseDisplay(display);
    return sent;
}

bool menuKey(bool down)
{
    return sendKeys({{XK_Menu, down}});
}

// Menu held, Space pressed and released, Menu let go: starts a hands-free dictation, and ends one.
const std::vector<Key> handsFreeChord{{XK_Menu, true}, {XK_space, true}, {XK_space, false}, {XK_Menu, false}};

// Closes every mapped top-level window with this title as a window manager would (WM_DELETE_WINDOW),
// then waits until they are unmapped; the number closed.
int closeWindows(const char* title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    // Windows of other programs come and go while the tree is walked; a vanished one is skipped.
    const auto previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    std::vector<Window> closed;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
            !XFetchName(display, children[i], &name) || !name)
            continue;
        if (std::strcmp(name, title) == 0) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, children[i], False, NoEventMask, &event);
            closed.push_back(children[i]);
        }
        XFree(name);
    }
    if (children)
        XFree(children);
    XSync(display, False);
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(20)) {
        bool anyMapped = false;
        for (const Window window : closed) {
            XWindowAttributes attributes;
            anyMapped = anyMapped || (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable);
        }
        if (!anyMapped)
            break;
    }
    XCloseDisplay(display);
    XSetErrorHandler(previousHandler);
    return int(closed.size());
}

bool applicationRecords()
{
    QProcess pactl;
    pactl.start(u"pactl"_s, {u"list"_s, u"source-outputs"_s});
    pactl.waitForFinished(10000);
    return pactl.readAllStandardOutput().contains("corvane");
}

// Waits until the application records from the sound server (its microphone is open), or until it
// no longer does; true when that came in time.
bool someoneRecords(int milliseconds, bool records = true)
{
    for (QDeadlineTimer deadline(milliseconds); !deadline.hasExpired(); QThread::msleep(50)) {
        if (applicationRecords() == records)
            return true;
    }
    return false;
}

QString playIntoMicrophone(const QString& rawFile)
{
    QProcess player;
    player.start(u"pacat"_s, {u"--playback"_s, u"--device=micfeed"_s, u"--raw"_s, u"--format=s16le"_s,
                              u"--rate=16000"_s, u"--channels=1"_s, rawFile});
    if (!player.waitForFinished(60000) || player.exitStatus() != QProcess::NormalExit || player.exitCode() != 0)
        return u"pacat failed: "_s + QString::fromLocal8Bit(player.readAllStandardError());
    return {};
}

// X11 helpers for the window tests, on a connection of their own.
class X11 {
public:
    X11() : m_display(XOpenDisplay(nullptr)) { XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); }
    ~X11()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    X11(const X11&) = delete;
    X11& operator=(const X11&) = delete;

    [[nodiscard]] Display* display() const { return m_display; }

    // The client window whose title is `title`, under a window manager's frame or not; 0 when none.
    Window client(const char* title, Window below = 0) const
    {
        if (!below)
            below = DefaultRootWindow(m_display);
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, below, &root, &parent, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(m_display, children[i], &name) && name) {
                if (std::strcmp(name, title) == 0)
                    found = children[i];
                XFree(name);
            }
            if (!found)
                found = client(title, children[i]);
        }
        if (children)
            XFree(children);
        return found;
    }

    // The atoms of a window's _NET_WM_STATE, by name.
    QByteArrayList netState(Window window) const
    {
        QByteArrayList names;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        const Atom property = XInternAtom(m_display, "_NET_WM_STATE", False);
        if (XGetWindowProperty(m_display, window, property, 0, 64, False, XA_ATOM, &type, &format, &count,
                               &remaining, &data) == Success && data) {
            for (unsigned long i = 0; i < count; ++i) {
                char* name = XGetAtomName(m_display, reinterpret_cast<Atom*>(data)[i]);
                names.append(name);
                XFree(name);
            }
            XFree(data);
        }
        return names;
    }

    // Shown to the user: mapped, and not iconic for the window manager.
    bool isShown(Window window) const
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable
               && !netState(window).contains("_NET_WM_STATE_HIDDEN");
    }

    bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000) const
    {
        for (QDeadlineTimer deadline(milliseconds); !deadline.hasExpired(); QThread::msleep(50)) {
            XSync(m_display, False);
            if (condition())
                return true;
        }
        return false;
    }

private:
    Display* m_display;
};

// The application signed up and listening for the Menu key, with its own folders and the speech
// backend; a test may ask for a window manager to run first.
class Application : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            GTEST_SKIP() << "needs the X server and the sound server that scripts/test starts";
        ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
    }
    void TearDown() override
    {
        if (application)
            EXPECT_TRUE(application->terminate()) << application->log().toStdString();
        application.reset();
        if (windowManager) {
            windowManager->terminate();
            windowManager->waitForFinished(10000);
        }
        forgetStoredSession();
    }

    // A window manager of this test's own, as a desktop has, before the application shows.
    void startWindowManager()
    {
        windowManager = std::make_unique<QProcess>();
        windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager->start(u"openbox"_s, {u"--sm-disable"_s});
        X11 x11;
        const Atom check = XInternAtom(x11.display(), "_NET_SUPPORTING_WM_CHECK", False);
        ASSERT_TRUE(x11.waitFor([&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long remaining = 0;
            unsigned char* data = nullptr;
            const bool found = XGetWindowProperty(x11.display(), DefaultRootWindow(x11.display()), check, 0, 1, False,
                                                  XA_WINDOW, &type, &format, &count, &remaining, &data) == Success
                               && count == 1;
            if (data)
                XFree(data);
            return found;
        })) << "openbox did not come up";
    }

    // Starts the application on folders of its own, signs up from the environment and waits until it
    // listens for shortcuts.
    void launch()
    {
        const QString pulseRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString config = home.path() + u"/config"_s;
        const QString runtime = home.path() + u"/runtime"_s;
        data = home.path() + u"/data"_s;
        // A runtime folder of its own for the instance socket; the sound server is still reached
        // through the one scripts/test started.
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QDir().mkpath(config + u"/Corvane"_s));
        {
            // The local backend has no language model: the text must arrive as it was recognised.
            Defaults defaults(config + u"/Corvane/defaults.json"_s);
            ASSERT_TRUE(defaults.set(u"dictation.formatter"_s, u"off"_s));
        }
        const QString passwordFile = home.path() + u"/password"_s;
        {
            QFile file(passwordFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(password.toUtf8() + '\n');
        }

        environment = QProcessEnvironment::systemEnvironment();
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
            {u"CORVANE_SIGN_UP_NAME"_s, u"New User"_s},
        };
        for (const auto& [name, value] : variables)
            environment.insert(name, value);

        forgetStoredSession();
        application = std::make_unique<Program>(QStringLiteral(CORVANE_PATH), QStringList{}, environment);
        user = application->waitFor("sync: login: ");
        ASSERT_FALSE(user.isEmpty()) << application->log().toStdString();
        ASSERT_EQ(application->waitFor("app: listening for shortcuts"), "<empty>") << application->log().toStdString();
    }

    // Launches the executable again, as a person would; true when it handed over and ended with 0.
    bool launchAgain()
    {
        QProcess again;
        again.setProcessEnvironment(environment);
        again.start(QStringLiteral(CORVANE_PATH), {});
        return again.waitForFinished(30000) && again.exitStatus() == QProcess::NormalExit && again.exitCode() == 0;
    }

    // The sentence's speech and a second of silence after the last word, as a raw file to play.
    QString spokenFile(const QString& sentence)
    {
        const QByteArray samples = speech.audio.samples(sentence);
        EXPECT_FALSE(samples.isEmpty()) << speech.audio.error().toStdString();
        const QString path = speech.folder.path() + u"/spoken.raw"_s;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(samples + QByteArray(16000 * 2, '\0'));
        return path;
    }

    // Holds the Menu key while the sentence is spoken into the microphone; what went wrong, if anything.
    QString dictate(const QString& sentence)
    {
        const QString spoken = spokenFile(sentence);
        if (!menuKey(true))
            return u"no key sent"_s;
        const bool recording = someoneRecords(30000);
        const QString played = recording ? playIntoMicrophone(spoken) : QString();
        menuKey(false);
        if (!recording)
            return u"the microphone never opened"_s;
        if (!played.isEmpty())
            return played;
        // The release ends the listening, whatever becomes of the dictation.
        if (!someoneRecords(30000, false))
            return u"the key's release was not acted on: the microphone stayed open"_s;
        return {};
    }

    // The trace of the application's next invocation once it is written, at the invocation's end;
    // empty when none is written within milliseconds.
    QJsonObject nextTrace(int milliseconds = 60000)
    {
        for (QDeadlineTimer deadline(milliseconds); !deadline.hasExpired(); QThread::msleep(50)) {
            QFile traces(data + u"/Corvane/traces.jsonl"_s);
            if (!traces.open(QIODevice::ReadOnly))
                continue;
            const QByteArray unread = traces.readAll().mid(tracesRead);
            const qsizetype end = unread.indexOf('\n');
            if (end < 0)
                continue;
            tracesRead += end + 1;
            return QJsonDocument::fromJson(unread.first(end)).object();
        }
        return {};
    }

    // Where a trace says its dictation ended, when it did not end pasted: its outcome, why it was
    // aborted, what it delivered and the stages it passed.
    static std::string missedStep(const QJsonObject& trace)
    {
        if (trace.isEmpty())
            return "no trace: the invocation never began or never ended (the key's press or release unseen)";
        if (trace.value(u"outcome"_s).toString() == u"completed"_s && trace.value(u"delivery"_s).toString() == u"pasted"_s)
            return {};
        return ("not pasted: " + QJsonDocument(trace).toJson(QJsonDocument::Compact)).toStdString();
    }

    // A line edit of another program, focused (started last, so it has the focus).
    static std::unique_ptr<Program> target()
    {
        QProcessEnvironment targetEnvironment = QProcessEnvironment::systemEnvironment();
        targetEnvironment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        targetEnvironment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        auto field = std::make_unique<Program>(QStringLiteral(PASTE_HELPER_PATH), QStringList{u"target"_s, u"lineedit"_s},
                                               targetEnvironment);
        EXPECT_EQ(field->waitFor("ready"), "<empty>");
        return field;
    }

    SpeechBackend speech;
    QTemporaryDir home;
    QString data;
    const QString email = u"new.user@example.org"_s;
    const QString password = u"a long pass phrase"_s;
    QProcessEnvironment environment;
    std::unique_ptr<QProcess> windowManager;
    std::unique_ptr<Program> application;
    QByteArray user;
    qint64 tracesRead = 0;  // how much of the trace file nextTrace() has read
};

TEST_F(Application, SignsUpDictatesIntoAnotherProgramAndSyncsTheRecord)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_EQ(user, user.toUpper());
    // Launching again hands over to the running instance and ends at once: one key listener only.
    EXPECT_TRUE(launchAgain()) << "a second instance kept running or failed";

    // Closing the main window leaves the application running: the dictation below still works.
    EXPECT_EQ(closeWindows("Corvane"), 1);

    const std::unique_ptr<Program> field = target();
    const QString sentence = SpeechBackend::sentences().at(0);
    const QString problem = dictate(sentence);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString() << application->log().toStdString();
    const std::string missed = missedStep(nextTrace());
    ASSERT_TRUE(missed.empty()) << missed << '\n' << application->log().toStdString();
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(field->waitFor("text:"))), sentence)
        << "pasted, yet the field did not get the text\n" << application->log().toStdString();

    // The saved dictation, read back by a store of its own from the application's folder.
    FakeSyncEngine localSync;
    FakeClipTranscriber transcriber;
    QString recordID;
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired() && recordID.isEmpty(); QThread::msleep(50)) {
        const DictationStore dictations(data + u"/Corvane/Dictations"_s, VoiceStoreServices{localSync, transcriber});
        if (!dictations.records().isEmpty() && dictations.records().first().text == sentence)
            recordID = dictations.records().first().id;
    }
    ASSERT_FALSE(recordID.isEmpty());

    // The record reaches the account on the backend.
    BackendHttp http(*speech.backend);
    const Session session = http.signIn(email, password);
    ASSERT_FALSE(session.accessToken.isEmpty());
    EXPECT_EQ(QString::fromUtf8(user), session.userId.toUpper());
    bool synced = false;
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired() && !synced; QThread::msleep(100)) {
        const HttpReply reply = http.get("/rest/v1/items?select=id,kind&kind=eq.dictation", http.headers(session.accessToken));
        for (const QJsonValue& row : QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).array())
            synced = synced || row.toObject().value(u"id"_s).toString() == recordID;
    }
    EXPECT_TRUE(synced) << application->log().toStdString();
}

// The backend stopped under the running application (its port refused, as with no network) while a
// dictation is made: what was said is kept with its clip, failed, and nothing is pasted; once the backend
// is back the dictation reaches the account, and the Retry on its row gives it its text, again pasted
// nowhere.
class DictationWhileBackendAway : public Application {
protected:
    // The first dictation of the application's folder, read by a store of its own.
    std::optional<DictationRecord> kept()
    {
        FakeSyncEngine localSync;
        FakeClipTranscriber transcriber;
        const DictationStore dictations(data + u"/Corvane/Dictations"_s, VoiceStoreServices{localSync, transcriber});
        return dictations.records().isEmpty() ? std::nullopt : std::optional(dictations.records().first());
    }
    std::optional<DictationRecord> keptOnceIt(const std::function<bool(const DictationRecord&)>& condition)
    {
        for (QDeadlineTimer deadline(60000); !deadline.hasExpired(); QThread::msleep(100)) {
            if (const std::optional<DictationRecord> record = kept(); record && condition(*record))
                return record;
        }
        return std::nullopt;
    }
    // The account's row of the dictation, once it satisfies condition; empty when it never does.
    QJsonObject inAccountOnceIt(const QString& id, const std::function<bool(const QJsonObject&)>& condition)
    {
        BackendHttp http(*speech.backend);
        const Session session = http.signIn(email, password);
        EXPECT_FALSE(session.accessToken.isEmpty());
        for (QDeadlineTimer deadline(90000); !deadline.hasExpired(); QThread::msleep(200)) {
            const HttpReply reply = http.get("/rest/v1/items?select=id,data&kind=eq.dictation&id=eq." + id.toStdString(),
                                             http.headers(session.accessToken));
            const QJsonArray rows = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).array();
            if (!rows.isEmpty() && condition(rows.first().toObject()))
                return rows.first().toObject();
        }
        return {};
    }
};

TEST_F(DictationWhileBackendAway, IsKeptFailedAndItsRetryGivesTheTextOnceTheBackendIsBack)
{
    ASSERT_EQ(atspi_init(), 0);
    const auto exitBus = qScopeGuard([] { atspi_exit(); });
    ASSERT_NO_FATAL_FAILURE(launch());
    const std::unique_ptr<Program> field = target();
    const QString sentence = SpeechBackend::sentences().at(0);

    ASSERT_TRUE(speech.backend->stop());
    const QString problem = dictate(sentence);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString() << application->log().toStdString();
    const std::optional<DictationRecord> failed = keptOnceIt([](const DictationRecord&) { return true; });
    ASSERT_TRUE(failed) << "nothing kept\n" << application->log().toStdString();
    EXPECT_TRUE(failed->transcriptFailed);
    EXPECT_TRUE(failed->text.isEmpty());
    EXPECT_GT(failed->seconds, 1.0);
    EXPECT_GT(QFileInfo(data + u"/Corvane/Dictations/"_s + failed->id + u".wav"_s).size(), 44 + 32000)
        << "the clip holds what was said";
    EXPECT_TRUE(field->waitFor("text:", 1000).isEmpty()) << "nothing is pasted";
    // The trace says what became of it.
    QFile traces(data + u"/Corvane/traces.jsonl"_s);
    ASSERT_TRUE(traces.open(QIODevice::ReadOnly));
    const QJsonObject trace = QJsonDocument::fromJson(traces.readAll().trimmed().split('\n').last()).object();
    EXPECT_EQ(trace.value(u"id"_s).toString(), failed->id);
    EXPECT_EQ(trace.value(u"keptForRetry"_s), QJsonValue(true));
    EXPECT_FALSE(trace.value(u"dictationError"_s).toString().isEmpty());
    EXPECT_FALSE(trace.contains(u"delivery"_s));

    // Back: the dictation goes up as it is, failed, and its Retry on the Dictation page gives the text.
    ASSERT_TRUE(speech.backend->start()) << speech.backend->errorString().toStdString();
    const QJsonObject up = inAccountOnceIt(failed->id, [](const QJsonObject& row) {
        return row[u"data"_s][u"transcriptFailed"_s].toBool();
    });
    EXPECT_FALSE(up.isEmpty()) << "not in the account\n" << application->log().toStdString();
    const QString program = QStringLiteral(CORVANE_PATH);
    const auto pid = pid_t(application->pid());
    ASSERT_FALSE(accessible::press(program, pid, u"Dictation"_s).isEmpty()) << application->log().toStdString();
    ASSERT_FALSE(accessible::press(program, pid, u"Retry transcript"_s).isEmpty())
        << accessible::buttonNames(program, pid).join(u", "_s).toStdString();
    const std::optional<DictationRecord> retried =
        keptOnceIt([](const DictationRecord& record) { return !record.transcriptFailed; });
    ASSERT_TRUE(retried) << application->log().toStdString();
    EXPECT_EQ(retried->text, sentence);
    EXPECT_EQ(retried->id, failed->id);
    const QJsonObject synced = inAccountOnceIt(failed->id, [&](const QJsonObject& row) {
        return row[u"data"_s][u"text"_s].toString() == sentence;
    });
    EXPECT_FALSE(synced.isEmpty()) << application->log().toStdString();
    EXPECT_FALSE(synced[u"data"_s].toObject().contains(u"transcriptFailed"_s));
    EXPECT_TRUE(field->waitFor("text:", 1000).isEmpty()) << "a retry pastes nothing";
}

// Menu held and Space start a hands-free dictation; the same chord ends it, pastes the text and leaves
// the microphone closed: its Space is no second toggle that starts the next dictation behind the user.
TEST_F(Application, TheChordThatStopsHandsFreeStartsNothing)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_EQ(closeWindows("Corvane"), 1);
    const std::unique_ptr<Program> field = target();
    const QString sentence = SpeechBackend::sentences().at(0);
    const QString spoken = spokenFile(sentence);

    ASSERT_TRUE(sendKeys(handsFreeChord));
    ASSERT_TRUE(someoneRecords(30000)) << application->log().toStdString();
    const QString played = playIntoMicrophone(spoken);
    ASSERT_TRUE(played.isEmpty()) << played.toStdString();
    ASSERT_TRUE(sendKeys(handsFreeChord));

    // The whole field: the text once, and no space typed by the chord.
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(field->waitFor("text:"))), sentence)
        << application->log().toStdString();
    EXPECT_TRUE(someoneRecords(10000, false)) << "the microphone stayed open";
    // Past the moment a hidden session would say it hears nothing, the microphone is still closed.
    EXPECT_FALSE(someoneRecords(4000)) << "another dictation started";
}

// Ctrl+V is a control character in a terminal: the dictation arrives in xterm and in a VTE terminal
// through the terminal's own paste chord.
TEST_F(Application, DictatesIntoTerminals)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_EQ(closeWindows("Corvane"), 1);
    const QString sentence = SpeechBackend::sentences().at(0);
    for (const auto& [program, windowClass] : TerminalProgram::terminals()) {
        SCOPED_TRACE(program.toStdString());
        ASSERT_FALSE(QStandardPaths::findExecutable(program).isEmpty())
            << program.toStdString() << " is missing: scripts/install-deps installs it";
        TerminalProgram terminal(program, windowClass, sentence.toUtf8().size());
        ASSERT_TRUE(terminal.focus());
        const QString problem = dictate(sentence);
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        EXPECT_EQ(QString::fromUtf8(terminal.typed()), sentence) << application->log().toStdString();
    }
}

// A window minimised with its own button comes back, in front and not iconic, when the application is
// launched again, as it does after it was closed.
TEST_F(Application, ALaunchBringsBackAMinimisedWindow)
{
    ASSERT_NO_FATAL_FAILURE(startWindowManager());
    ASSERT_NO_FATAL_FAILURE(launch());
    X11 x11;
    Window window = 0;
    ASSERT_TRUE(x11.waitFor([&] { return (window = x11.client("Corvane")) && x11.isShown(window); }));

    // The window's own minimise button, clicked where a person would click it.
    Window child = 0;
    int x = 0;
    int y = 0;
    XTranslateCoordinates(x11.display(), window, DefaultRootWindow(x11.display()), 0, 0, &x, &y, &child);
    // The second of the window's three buttons at the top left of the signed-in window.
    const QPoint minimise(x + 10 + WindowButtons::buttonSize + WindowButtons::spacing + WindowButtons::buttonSize / 2,
                          y + RootView::buttonTop + WindowButtons::buttonSize / 2);
    XTestFakeMotionEvent(x11.display(), -1, minimise.x(), minimise.y(), CurrentTime);
    XTestFakeButtonEvent(x11.display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(x11.display(), 1, False, CurrentTime);
    XSync(x11.display(), False);
    ASSERT_TRUE(x11.waitFor([&] { return x11.netState(window).contains("_NET_WM_STATE_HIDDEN"); }))
        << "the minimise button did not minimise";

    EXPECT_TRUE(launchAgain());
    EXPECT_TRUE(x11.waitFor([&] { return x11.isShown(window); })) << "still minimised: " << x11.netState(window).join(' ').toStdString();
}

}  // namespace
}  // namespace corvane::test
