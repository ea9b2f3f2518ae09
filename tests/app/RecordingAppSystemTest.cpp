// A screen recording as a person makes one in the real `corvane` executable against the local backend:
// the record shortcut held through XTest opens the toolbar; its Record button, pressed over the
// accessibility bus, starts the countdown, which Escape cancels back to the toolbar; Record again
// records while speech plays into the virtual microphone; the shortcut again ends it. The recording is
// in the data folder's index and reaches the account with its file, the speech in its sound.
// Needs what scripts/test starts: Xvfb, the private sound server and the session bus with a keyring.
#include "RunningApp.h"

#include "local-backend/BackendHttp.h"
#include "speech/MediaAudioReader.h"
#include "support/AccessibleControls.h"
#include "support/LocalBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros would clash with.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/X11Keys.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Whether a top-level window with this title is on the screen.
bool windowShown(const char* title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool shown = false;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count && !shown; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        shown = XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
                XFetchName(display, children[i], &name) && name && std::strcmp(name, title) == 0;
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    XCloseDisplay(display);
    return shown;
}

bool waitForWindow(const char* title, bool shown, int milliseconds = 20000)
{
    for (QDeadlineTimer deadline(milliseconds); !deadline.hasExpired(); QThread::msleep(50)) {
        if (windowShown(title) == shown)
            return true;
    }
    return false;
}

// The loudest tenth of a second of 16-bit mono samples, as a root mean square.
double loudestTenth(const QByteArray& samples)
{
    const auto* values = reinterpret_cast<const qint16*>(samples.constData());
    const qsizetype count = samples.size() / 2;
    const qsizetype window = MediaAudioReader::sampleRate / 10;
    double loudest = 0;
    for (qsizetype start = 0; start + window <= count; start += window) {
        double sum = 0;
        for (qsizetype i = start; i < start + window; ++i)
            sum += double(values[i]) * values[i];
        loudest = std::max(loudest, std::sqrt(sum / double(window)));
    }
    return loudest;
}

// The bytes of a file of an item as the account serves them, through a signed address of the media
// function; empty when it has none.
QByteArray downloaded(BackendHttp& http, const Session& session, const QString& kind, const QString& id,
                      const QString& file)
{
    const HttpReply address = http.sendJson("POST", "/functions/v1/media/get", http.headers(session.accessToken),
                                            QJsonObject{{u"kind"_s, kind}, {u"id"_s, id}, {u"file"_s, file}});
    const QUrl url(address.object().value(u"url"_s).toString());
    if (address.status != 200 || !url.isValid())
        return {};
    const HttpReply object = http.get(url.path(QUrl::FullyEncoded).toStdString() +
                                          (url.hasQuery() ? "?" + url.query(QUrl::FullyEncoded).toStdString() : ""),
                                      {});
    return object.status == 200 ? QByteArray::fromStdString(object.body) : QByteArray();
}

QJsonObject firstRecord(const QString& index)
{
    QFile file(index);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array().at(0).toObject();  // none yet: empty
}

TEST(RecordingEndToEnd, ShortcutToolbarCountdownAndRecordingReachTheLibraryAndTheAccount)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
        qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        GTEST_SKIP() << "needs the X server, the sound server and the session bus that scripts/test starts";
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    ASSERT_EQ(atspi_init(), 0);
    const auto exitBus = qScopeGuard([] { atspi_exit(); });

    QTemporaryDir home;
    const QString data = home.path() + u"/data"_s;
    const QString email = u"filmmaker@example.org"_s;
    const QString password = u"a long pass phrase"_s;
    const QString passwordFile = home.path() + u"/password"_s;
    {
        QFile file(passwordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(password.toUtf8() + '\n');
    }
    const QString speech = home.path() + u"/speech.wav"_s;
    ASSERT_EQ(QProcess::execute(u"espeak-ng"_s, {u"-w"_s, speech, u"this is the voice over of my recording"_s}), 0);

    QProcessEnvironment environment = signedUpEnvironment(home.path(), backend, email, passwordFile, u"Phil Maker"_s);
    environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    // The sound server of this run, though the application's runtime folder is its own.
    environment.insert(u"PULSE_SERVER"_s, u"unix:"_s + qEnvironmentVariable("XDG_RUNTIME_DIR") + u"/pulse/native"_s);

    forgetStoredSession();
    const auto forgetAtTheEnd = qScopeGuard(forgetStoredSession);
    Program application(QStringLiteral(CORVANE_PATH), {}, environment);
    ASSERT_FALSE(application.waitFor("sync: login: ").isEmpty()) << application.log().toStdString();
    ASSERT_EQ(application.waitFor("app: listening for shortcuts"), "<empty>") << application.log().toStdString();
    const auto pid = pid_t(application.pid());
    const QString program = QStringLiteral(CORVANE_PATH);

    // The record shortcut: left Alt, left Shift and 5.
    ASSERT_TRUE(pressTogether({XK_Alt_L, XK_Shift_L, XK_5}));
    ASSERT_TRUE(waitForWindow("Recording toolbar", true)) << application.log().toStdString();
    ASSERT_TRUE(accessible::showsButton(program, pid, u"Record"_s)) << application.log().toStdString();

    // Record starts the countdown in place of the toolbar; Escape brings the toolbar back.
    ASSERT_FALSE(accessible::press(program, pid, u"Record"_s).isEmpty());
    ASSERT_TRUE(waitForWindow("Recording countdown", true, 2500)) << application.log().toStdString();
    EXPECT_FALSE(windowShown("Recording toolbar"));
    ASSERT_TRUE(pressTogether({XK_Escape}));
    ASSERT_TRUE(waitForWindow("Recording countdown", false)) << application.log().toStdString();
    ASSERT_TRUE(waitForWindow("Recording toolbar", true));
    EXPECT_FALSE(windowShown("Recording controls"));
    ASSERT_TRUE(accessible::showsButton(program, pid, u"Record"_s));

    // Record again: after the countdown the controls show their buttons, and the voice goes in.
    ASSERT_FALSE(accessible::press(program, pid, u"Record"_s).isEmpty());
    ASSERT_TRUE(accessible::showsButton(program, pid, u"Pause the recording"_s))
        << accessible::buttonNames(program, pid).join(u", "_s).toStdString() << '\n' << application.log().toStdString();
    ASSERT_TRUE(windowShown("Recording controls"));
    QThread::msleep(500);  // the microphone's stream opens
    QProcess player;
    player.start(u"paplay"_s, {u"-d"_s, u"micfeed"_s, speech});
    ASSERT_TRUE(player.waitForFinished(30000));
    ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    QThread::msleep(500);

    // The shortcut again ends it: saved to the data folder's index.
    ASSERT_TRUE(pressTogether({XK_Alt_L, XK_Shift_L, XK_5}));
    ASSERT_TRUE(waitForWindow("Recording controls", false, 60000)) << application.log().toStdString();
    const QString index = data + u"/Corvane/recordings.json"_s;
    QJsonObject record;
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired() && record.isEmpty(); QThread::msleep(100))
        record = firstRecord(index);
    ASSERT_FALSE(record.isEmpty()) << application.log().toStdString();
    const QString id = record.value(u"id"_s).toString();
    EXPECT_TRUE(record.value(u"path"_s).toString().endsWith(u".mp4"_s)) << record.value(u"path"_s).toString().toStdString();

    // After sync the account holds a recording with its file, and the speech is in that file's sound.
    BackendHttp http(backend);
    const Session session = http.signIn(email, password);
    ASSERT_FALSE(session.accessToken.isEmpty());
    bool synced = false;
    for (QDeadlineTimer deadline(120000); !deadline.hasExpired() && !synced; QThread::msleep(250)) {
        const HttpReply reply = http.get("/rest/v1/items?select=id,files&kind=eq.recording", http.headers(session.accessToken));
        for (const QJsonValue row : reply.array())
            synced = synced || (row[u"id"_s].toString() == id && row[u"files"_s].toArray().contains(u"file.mp4"_s));
    }
    ASSERT_TRUE(synced) << application.log().toStdString();
    const QByteArray movie = downloaded(http, session, u"recording"_s, id, u"file.mp4"_s);
    ASSERT_FALSE(movie.isEmpty());
    const QString stored = home.path() + u"/downloaded.mp4"_s;
    {
        QFile file(stored);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(movie);
    }
    const Result<QByteArray> sound = MediaAudioReader::read(stored);
    ASSERT_TRUE(sound.ok()) << sound.error().detail.toStdString();
    EXPECT_GT(sound.value().size(), MediaAudioReader::sampleRate * 2);  // over a second of sound
    EXPECT_GT(loudestTenth(sound.value()), 1000.0);                      // the speech, well above silence

    EXPECT_TRUE(application.terminate()) << application.log().toStdString();
}

}  // namespace
}  // namespace corvane::test
