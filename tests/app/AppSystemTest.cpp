// The application as a person runs it: the real `corvane` executable on the X server with the private
// sound server and the local backend. It signs up from the environment, listens for the Menu key
// (held through XTest), hears synthetic speech in the virtual microphone, pastes the text into another
// program's focused line edit, saves the dictation and syncs it to the backend; SIGTERM then quits it
// through the orderly path. Needs what scripts/test starts: Xvfb, PulseAudio with the "micfeed" sink,
// the session bus with a keyring.
#include "RunningApp.h"

#include "foundation/Defaults.h"
#include "local-backend/BackendHttp.h"
#include "local-backend-ai/SpeechBackend.h"
#include "stores/DictationStore.h"
#include "stores/FakeClipTranscriber.h"
#include "support/FakeSyncEngine.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QThread>

#include <csignal>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros would clash with.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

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

// Waits until a program records from the sound server: the application's microphone is open.
bool someoneRecords(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QProcess pactl;
        pactl.start(u"pactl"_s, {u"list"_s, u"source-outputs"_s});
        pactl.waitForFinished(10000);
        if (pactl.readAllStandardOutput().contains("corvane"))
            return true;
        QThread::msleep(50);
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

TEST(Application, SignsUpDictatesIntoAnotherProgramAndSyncsTheRecord)
{
    const QString pulseRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("DISPLAY") || pulseRuntime.isEmpty())
        GTEST_SKIP() << "needs the X server and the sound server that scripts/test starts";
    SpeechBackend speech;
    ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
    const QString sentence = SpeechBackend::sentences().at(0);
    const QByteArray samples = speech.audio.samples(sentence);
    ASSERT_FALSE(samples.isEmpty()) << speech.audio.error().toStdString();
    const QString spoken = speech.folder.path() + u"/spoken.raw"_s;
    {
        QFile file(spoken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(samples + QByteArray(16000 * 2, '\0'));  // a second of silence after the last word
    }

    // The application's own folders, and a runtime folder of its own for the instance socket; the
    // sound server is still reached through the one scripts/test started.
    QTemporaryDir home;
    const QString data = home.path() + u"/data"_s;
    const QString config = home.path() + u"/config"_s;
    const QString runtime = home.path() + u"/runtime"_s;
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QDir().mkpath(config + u"/Corvane"_s));
    {
        // The local backend has no language model: the text must arrive as it was recognised.
        Defaults defaults(config + u"/Corvane/defaults.json"_s);
        ASSERT_TRUE(defaults.set(u"dictation.formatter"_s, u"off"_s));
    }
    const QString email = u"new.user@example.org"_s;
    const QString password = u"a long pass phrase"_s;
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
        {u"CORVANE_SIGN_UP_NAME"_s, u"New User"_s},
    };
    for (const auto& [name, value] : variables)
        environment.insert(name, value);

    forgetStoredSession();
    const auto forgetAtTheEnd = qScopeGuard(forgetStoredSession);
    Program application(QStringLiteral(CORVANE_PATH), {}, environment);
    const QByteArray user = application.waitFor("sync: login: ");
    ASSERT_FALSE(user.isEmpty()) << application.log().toStdString();
    EXPECT_EQ(user, user.toUpper());
    ASSERT_EQ(application.waitFor("app: listening for shortcuts"), "<empty>") << application.log().toStdString();

    // Launching again hands over to the running instance and ends at once: one key listener only.
    {
        QProcess again;
        again.setProcessEnvironment(environment);
        again.start(QStringLiteral(CORVANE_PATH), {});
        ASSERT_TRUE(again.waitForFinished(30000)) << "a second instance kept running";
        EXPECT_EQ(again.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(again.exitCode(), 0);
    }

    // Closing the main window leaves the application running: the dictation below still works.
    EXPECT_EQ(closeWindows("Corvane"), 1);

    // The field that takes the text is started last, so it has the focus.
    QProcessEnvironment targetEnvironment = QProcessEnvironment::systemEnvironment();
    targetEnvironment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    targetEnvironment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    Program target(QStringLiteral(PASTE_HELPER_PATH), {u"target"_s, u"lineedit"_s}, targetEnvironment);
    ASSERT_EQ(target.waitFor("ready"), "<empty>");

    ASSERT_TRUE(menuKey(true));
    const bool recording = someoneRecords(30000);
    const QString played = recording ? playIntoMicrophone(spoken) : QString();
    ASSERT_TRUE(menuKey(false));
    ASSERT_TRUE(recording) << application.log().toStdString();
    ASSERT_TRUE(played.isEmpty()) << played.toStdString();
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(target.waitFor("text:"))), sentence)
        << application.log().toStdString();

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
    EXPECT_TRUE(synced) << application.log().toStdString();

    EXPECT_TRUE(application.terminate()) << application.log().toStdString();
}

}  // namespace
}  // namespace corvane::test
