// Share and request links as a person hands them out, against the local backend that the real `corvane`
// executable starts itself (CORVANE_LOCAL_BACKEND, as scripts/run sets it): they still open after Quit
// and a new start; when another program holds their port at the start the window says so and what became
// of them, and they open again once it lets go; and a backend killed under the running application comes
// back on the same port, with a dictation made meanwhile saved and synchronised. The links are made as
// the application's sync makes them (rows of "shares" and "requests" on the site's address it uses).
// Needs what scripts/test starts: Xvfb, the private PulseAudio with "micfeed", the session bus with a
// keyring.
#include "RunningApp.h"

#include "foundation/Defaults.h"
#include "local-backend-ai/SpokenAudio.h"
#include "stores/DictationStore.h"
#include "stores/FakeClipTranscriber.h"
#include "support/AccessibleControls.h"
#include "support/FakeSyncEngine.h"

#include <httplib.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <csignal>
#include <sys/file.h>

#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros would clash with.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "WindowGrab.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// A link's slug as the application makes one: 16 random bytes, URL-safe base64 without padding.
QString newSlug()
{
    QByteArray bytes(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// What the application's backend said when it started, from its folder.
struct RunInfo {
    int port = 0;
    QString key;
    QString site;
};

RunInfo runInfo(const QString& backendData)
{
    QFile file(backendData + u"/run.info"_s);
    RunInfo info;
    if (!file.open(QIODevice::ReadOnly))
        return info;
    const QList<QByteArray> lines = file.readAll().split('\n');
    info.port = lines.value(0).trimmed().toInt();
    for (const QByteArray& line : lines) {
        if (line.startsWith("publishable_key="))
            info.key = QString::fromUtf8(line.mid(16)).trimmed();
        else if (line.startsWith("site_url="))
            info.site = QString::fromUtf8(line.mid(9)).trimmed();
    }
    return info;
}

// Ended: no process entry, or a zombie's (what adopts the backend may not collect it).
bool linksProcessRuns(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return !text.mid(text.lastIndexOf(')') + 2, 1).contains('Z');
}

// The pid written in the backend's folder lock while a backend holds it: a pid left in the file by one
// that ended may belong to another process by now.
qint64 backendPid(const QString& backendData)
{
    QFile lock(backendData + u"/server.lock"_s);
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    if (::flock(lock.handle(), LOCK_SH | LOCK_NB) == 0) {
        ::flock(lock.handle(), LOCK_UN);
        return 0;
    }
    const qint64 holder = lock.readAll().trimmed().toLongLong();
    return linksProcessRuns(holder) ? holder : 0;
}

// The status of a plain GET of a link, as a browser would open it; 0 when nothing answered.
int statusOf(const QString& link)
{
    const QUrl url(link);
    httplib::Client client(url.host().toStdString(), url.port());
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    const httplib::Result reply = client.Get(url.path(QUrl::FullyEncoded).toStdString());
    return reply ? reply->status : 0;
}

// The signed-in user's calls on the application's backend.
class Account {
public:
    Account(const RunInfo& info, const QString& email, const QString& password)
        : m_client("127.0.0.1", info.port), m_key(info.key.toStdString())
    {
        m_client.set_read_timeout(30);
        const QJsonObject body{{u"email"_s, email}, {u"password"_s, password}};
        const auto reply = m_client.Post("/auth/v1/token?grant_type=password", {{"apikey", m_key}},
                                         QJsonDocument(body).toJson().toStdString(), "application/json");
        if (!reply || reply->status != 200)
            return;
        const QJsonObject session = QJsonDocument::fromJson(QByteArray::fromStdString(reply->body)).object();
        m_token = session[u"access_token"_s].toString().toStdString();
        const QString user = session[u"user"_s][u"id"_s].toString();
        workspace = rows("/rest/v1/memberships?select=workspace_id&user_id=eq." + user.toStdString())
                        .first()[u"workspace_id"_s].toString();
    }

    [[nodiscard]] bool signedIn() const { return !m_token.empty() && !workspace.isEmpty(); }

    QJsonArray rows(const std::string& path)
    {
        const auto reply = m_client.Get(path, headers());
        return reply && reply->status == 200 ? QJsonDocument::fromJson(QByteArray::fromStdString(reply->body)).array()
                                             : QJsonArray();
    }
    int insert(const std::string& table, const QJsonObject& row)
    {
        const auto reply = m_client.Post("/rest/v1/" + table, headers(), QJsonDocument(row).toJson().toStdString(),
                                         "application/json");
        return reply ? reply->status : 0;
    }

    // A share link of a new idea and a request link, as the application's sync makes them.
    std::pair<QString, QString> makeLinks(const QString& site)
    {
        const QString idea = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString share = newSlug();
        const QString request = newSlug();
        EXPECT_EQ(insert("items", {{u"workspace_id"_s, workspace}, {u"kind"_s, u"idea"_s}, {u"id"_s, idea},
                                   {u"data"_s, QJsonObject{{u"title"_s, u"Kept links"_s}}}}), 201);
        EXPECT_EQ(insert("shares", {{u"slug"_s, share}, {u"workspace_id"_s, workspace}, {u"kind"_s, u"idea"_s},
                                    {u"item_id"_s, idea}}), 201);
        EXPECT_EQ(insert("requests", {{u"slug"_s, request}, {u"workspace_id"_s, workspace},
                                      {u"message"_s, u"Send me the bug"_s}}), 201);
        return {site + u"/s/"_s + share, site + u"/r/"_s + request};
    }

    QString workspace;

private:
    httplib::Headers headers() const { return {{"apikey", m_key}, {"Authorization", "Bearer " + m_token}}; }

    httplib::Client m_client;
    std::string m_key;
    std::string m_token;
};

bool holdMenuKey(bool down)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const KeyCode code = XKeysymToKeycode(display, XK_Menu);
    const bool sent = code != 0 && XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

bool microphoneOpen()
{
    QProcess pactl;
    pactl.start(u"pactl"_s, {u"list"_s, u"source-outputs"_s});
    pactl.waitForFinished(10000);
    return pactl.readAllStandardOutput().contains("corvane");
}

// The first showing label below root whose name begins so.
accessible::Object labelStartingWith(AtspiAccessible* root, const QString& start)
{
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count; ++i) {
        accessible::Object child(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!child)
            continue;
        if (atspi_accessible_get_role(child.get(), nullptr) == ATSPI_ROLE_LABEL
            && accessible::nameOf(child.get()).startsWith(start) && accessible::isShowing(child.get()))
            return child;
        if (accessible::Object found = labelStartingWith(child.get(), start))
            return found;
    }
    return {};
}

// The real executable in a home of its own, with the local backend it starts itself; signed up from the
// environment on its first start, signed in from the keyring on later ones.
class LinksOutliveRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the X server and the session bus that scripts/test starts";
        forgetStoredSession();
        backendData = home.path() + u"/data/Corvane/local-backend"_s;
        const QString config = home.path() + u"/config"_s;
        ASSERT_TRUE(QDir().mkpath(config + u"/Corvane"_s));
        {
            // No language model here: the text stays as recognised.
            Defaults defaults(config + u"/Corvane/defaults.json"_s);
            ASSERT_TRUE(defaults.set(u"dictation.formatter"_s, u"off"_s));
        }
        const QString passwordFile = home.path() + u"/password"_s;
        QFile file(passwordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(password.toUtf8() + '\n');
        file.close();

        const QString pulseRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        environment = QProcessEnvironment::systemEnvironment();
        for (const char* address : {"CORVANE_BACKEND_URL", "CORVANE_PUBLISHABLE_KEY", "CORVANE_SITE_URL",
                                    "CORVANE_REALTIME_HOST", "CORVANE_LOCAL_BACKEND_DATA", "CORVANE_LOCAL_PORT"})
            environment.remove(QString::fromLatin1(address));
        const QString runtime = home.path() + u"/runtime"_s;
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const std::pair<QString, QString> variables[] = {
            {u"QT_QPA_PLATFORM"_s, u"xcb"_s},
            {u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s},
            {u"XDG_DATA_HOME"_s, home.path() + u"/data"_s},
            {u"XDG_CONFIG_HOME"_s, config},
            {u"XDG_CACHE_HOME"_s, home.path() + u"/cache"_s},
            {u"XDG_RUNTIME_DIR"_s, runtime},
            {u"PULSE_SERVER"_s, u"unix:"_s + pulseRuntime + u"/pulse/native"_s},
            {u"CORVANE_LOCAL_BACKEND"_s, QStringLiteral(CORVANE_LOCAL_BACKEND_PATH)},
            {u"CORVANE_EMAIL"_s, email},
            {u"CORVANE_PASSWORD_FILE"_s, passwordFile},
            {u"CORVANE_SIGN_UP_NAME"_s, u"Link Keeper"_s},
        };
        for (const auto& [name, value] : variables)
            environment.insert(name, value);
    }
    void TearDown() override
    {
        if (application) {
            EXPECT_TRUE(application->terminate()) << application->log().toStdString();
        }
        application.reset();
        // Whatever happened, no backend of this test outlives it.
        if (const qint64 pid = backendPid(backendData); pid > 0)
            ::kill(pid_t(pid), SIGTERM);
        forgetStoredSession();
    }

    // Starts the application and waits for its sign-in; the backend's address from its log line.
    void start()
    {
        application = std::make_unique<Program>(QStringLiteral(CORVANE_PATH), QStringList{}, environment);
        started = application->waitFor("app: local backend on ");
        ASSERT_FALSE(started.isEmpty()) << application->log().toStdString();
        ASSERT_FALSE(application->waitFor("sync: login: ").isEmpty()) << application->log().toStdString();
    }
    // Quit as SIGTERM quits it: the orderly way, which stops the backend.
    void quit()
    {
        const qint64 backend = backendPid(backendData);
        ASSERT_TRUE(application->terminate()) << application->log().toStdString();
        application.reset();
        EXPECT_TRUE(eventually([&] { return !linksProcessRuns(backend); }, 20000))
            << "the backend outlived the application";
    }

    // The window shows the notice with this title within 30 s, as the accessibility bus shows it to a
    // screen reader: whole (its message not cut) and above the page, whose title starts below it; and
    // as the screen shows it, in a picture for a person to look at.
    void expectNotice(const QString& title, const QString& messageStart, const QString& render)
    {
        ASSERT_EQ(atspi_init(), 0);
        const auto closeBus = qScopeGuard([] { atspi_exit(); });
        bool shown = false;
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired() && !shown; QThread::msleep(200)) {
            for (const auto& [app, pid] : accessible::applicationsOf(QStringLiteral(CORVANE_PATH))) {
                if (pid != pid_t(application->pid()) || !accessible::find(app.get(), ATSPI_ROLE_LABEL, title))
                    continue;
                shown = true;
                const accessible::Object heading = accessible::find(app.get(), ATSPI_ROLE_LABEL, title);
                const accessible::Object message = labelStartingWith(app.get(), messageStart);
                const accessible::Object pageTitle = accessible::find(app.get(), ATSPI_ROLE_LABEL, u"Dictation"_s);
                ASSERT_TRUE(heading && message && pageTitle);
                const QRect said = accessible::extentsOf(message.get());
                const int line = accessible::extentsOf(heading.get()).height();
                EXPECT_GT(line, 10) << "the title is cut";
                EXPECT_GE(said.height(), line) << "the message is cut";
                EXPECT_GT(accessible::extentsOf(pageTitle.get()).top(), said.bottom()) << "the page lies under the notice";
            }
        }
        ASSERT_TRUE(shown) << "no notice in the window";
        const QDir renders(QStringLiteral(RENDER_DIR));
        ASSERT_TRUE(renders.mkpath(u"."_s));
        EXPECT_TRUE(grabScreenArea().save(renders.filePath(render)));
    }

    QTemporaryDir home;
    QString backendData;
    QProcessEnvironment environment;
    std::unique_ptr<Program> application;
    QByteArray started;
    const QString email = u"keeper@example.org"_s;
    const QString password = u"a long pass phrase"_s;
};

TEST_F(LinksOutliveRestart, ShareAndRequestLinksOpenAfterQuitAndANewStart)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const RunInfo first = runInfo(backendData);
    ASSERT_GT(first.port, 0);
    Account account(first, email, password);
    ASSERT_TRUE(account.signedIn());
    const auto [share, request] = account.makeLinks(first.site);
    EXPECT_TRUE(share.startsWith(u"http://127.0.0.1:%1/s/"_s.arg(first.port))) << share.toStdString();
    EXPECT_EQ(statusOf(share), 200);
    EXPECT_EQ(statusOf(request), 200);

    ASSERT_NO_FATAL_FAILURE(quit());
    EXPECT_EQ(statusOf(share), 0) << "nothing serves while the application is away";

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(runInfo(backendData).port, first.port) << started.toStdString();
    EXPECT_EQ(statusOf(share), 200) << share.toStdString();
    EXPECT_EQ(statusOf(request), 200) << request.toStdString();
    EXPECT_FALSE(application->log().contains(u"held by another program"_s));
}

// Another program holds the port at the next start: the window says so plainly and what became of the
// links (its picture saved for a person to look at); the backend serves on a free port for that run;
// once the port is free again, a new start is back on it and the links open.
TEST_F(LinksOutliveRestart, APortHeldByAnotherProgramIsToldAndTheLinksComeBackWithIt)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const RunInfo first = runInfo(backendData);
    Account account(first, email, password);
    ASSERT_TRUE(account.signedIn());
    const auto [share, request] = account.makeLinks(first.site);
    ASSERT_NO_FATAL_FAILURE(quit());

    auto other = std::make_unique<QTcpServer>();
    ASSERT_TRUE(other->listen(QHostAddress::LocalHost, quint16(first.port)));
    ASSERT_NO_FATAL_FAILURE(start());
    const RunInfo moved = runInfo(backendData);
    EXPECT_NE(moved.port, first.port);
    const QString said = u"app: port %1, where the links point, is held by another program; the local backend runs "
                         "on port %2 for now"_s.arg(first.port).arg(moved.port);
    EXPECT_TRUE(application->log().contains(said)) << application->log().toStdString();

    // The notice in the window, as the accessibility bus shows it to a screen reader, and as the screen does.
    ASSERT_NO_FATAL_FAILURE(expectNotice(u"Links copied before won't open for now"_s, u"Another program is using port"_s,
                                         u"port-held-notice.png"_s));

    // Links made in this run point at the port of this run.
    Account displaced(moved, email, password);
    ASSERT_TRUE(displaced.signedIn());
    EXPECT_EQ(statusOf(displaced.makeLinks(moved.site).second), 200);
    ASSERT_NO_FATAL_FAILURE(quit());

    other.reset();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(runInfo(backendData).port, first.port);
    EXPECT_EQ(statusOf(share), 200);
    EXPECT_EQ(statusOf(request), 200);
}

// The kept ports file turned unreadable between two starts: the window says that links copied before
// may not open and where the file's content went (its picture saved for a person to look at).
class PortsFileUnreadable : public LinksOutliveRestart {};

TEST_F(PortsFileUnreadable, TheWindowSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(quit());
    const QByteArray unreadable = "port=99999\n";
    {
        QFile ports(backendData + u"/ports"_s);
        ASSERT_TRUE(ports.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(ports.write(unreadable), unreadable.size());
    }
    ASSERT_NO_FATAL_FAILURE(start());
    const QString keptIn = backendData + u"/ports.unreadable"_s;
    QFile kept(keptIn);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), unreadable);
    const QString said = u"app: the local backend could not read the ports kept for the links and runs on port %1 "
                         "now; what the file held is kept in %2"_s.arg(runInfo(backendData).port).arg(keptIn);
    EXPECT_TRUE(application->log().contains(said)) << application->log().toStdString();

    ASSERT_NO_FATAL_FAILURE(expectNotice(u"Links copied before may not open"_s, u"Corvane could not read the file"_s,
                                         u"ports-unreadable-notice.png"_s));
}

// The backend killed under the running, signed-in application: it is back on the same port without a
// word to the user, the dictation made meanwhile is saved and reaches the account, and a link opens.
TEST_F(LinksOutliveRestart, AKilledBackendIsBackOnItsPortAndTheDictationMadeMeanwhileSyncs)
{
    SpokenAudio audio(home.path());
    const QByteArray samples = audio.samples(u"hello world this is a test of dictation"_s);
    ASSERT_FALSE(samples.isEmpty()) << audio.error().toStdString();
    const QString spoken = home.path() + u"/spoken.raw"_s;
    {
        QFile file(spoken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(samples + QByteArray(16000 * 2, '\0'));
    }

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(application->waitFor("app: listening for shortcuts"), "<empty>") << application->log().toStdString();
    const RunInfo before = runInfo(backendData);
    Account account(before, email, password);
    ASSERT_TRUE(account.signedIn());
    const auto [share, request] = account.makeLinks(before.site);
    const qint64 killed = backendPid(backendData);
    ASSERT_GT(killed, 0);

    ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
    // Begun at once, while the backend is down: its live transcription cannot start. The words are
    // spoken once the backend is back, and the recording is transcribed whole as it ends.
    ASSERT_TRUE(holdMenuKey(true));
    const auto letGo = qScopeGuard([] { holdMenuKey(false); });
    const bool recording = eventually(microphoneOpen, 30000);
    const QByteArray back = application->waitFor("app: the local backend is back on ");
    QProcess player;
    if (recording && !back.isEmpty()) {
        player.start(u"pacat"_s, {u"--playback"_s, u"--device=micfeed"_s, u"--raw"_s, u"--format=s16le"_s,
                                  u"--rate=16000"_s, u"--channels=1"_s, spoken});
        player.waitForFinished(60000);
    }
    holdMenuKey(false);
    ASSERT_TRUE(recording) << "the microphone never opened\n" << application->log().toStdString();
    ASSERT_FALSE(back.isEmpty()) << application->log().toStdString();
    EXPECT_TRUE(back.startsWith(u"http://127.0.0.1:%1 "_s.arg(before.port).toUtf8())) << back.toStdString();
    EXPECT_NE(backendPid(backendData), killed);
    EXPECT_EQ(runInfo(backendData).port, before.port);

    // Saved in the application's folder...
    FakeSyncEngine localSync;
    FakeClipTranscriber transcriber;
    QString recordID;
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired() && recordID.isEmpty(); QThread::msleep(100)) {
        const DictationStore dictations(home.path() + u"/data/Corvane/Dictations"_s,
                                        VoiceStoreServices{localSync, transcriber});
        if (!dictations.records().isEmpty())
            recordID = dictations.records().first().id;
    }
    ASSERT_FALSE(recordID.isEmpty()) << application->log().toStdString();
    // ...and in the account on the backend that came back.
    Account again(runInfo(backendData), email, password);
    ASSERT_TRUE(again.signedIn());
    const bool synced = eventually([&] {
        const QJsonArray rows = again.rows("/rest/v1/items?select=id&kind=eq.dictation");
        return std::any_of(rows.begin(), rows.end(),
                           [&](const QJsonValue& row) { return row[u"id"_s].toString() == recordID; });
    }, 90000);
    EXPECT_TRUE(synced) << application->log().toStdString();

    EXPECT_EQ(statusOf(share), 200);
    EXPECT_EQ(statusOf(request), 200);
    // Nothing to tell the user: it came back.
    EXPECT_FALSE(application->log().contains(u"could not be started again"_s));
}

// Quit with the backend stopped (SIGSTOP, as a hung one answers nothing): the application ends it on
// its way out, within the bound of its stop (5 s, then a kill and 2 s), so the next start finds no
// backend that cannot answer and is served at once. And a start beside a stopped backend that an earlier
// run started (that run killed, as a crash leaves it) ends it and starts its own, on the same port.
class QuitWithHungBackend : public LinksOutliveRestart {};

TEST_F(QuitWithHungBackend, QuitEndsAStoppedBackendAndTheNextStartIsServed)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const RunInfo first = runInfo(backendData);
    const qint64 stopped = backendPid(backendData);
    ASSERT_GT(stopped, 0);
    ASSERT_EQ(::kill(pid_t(stopped), SIGSTOP), 0);
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(application->terminate()) << application->log().toStdString();
    const qint64 quitTook = took.elapsed();
    const QString log = application->log();
    application.reset();
    EXPECT_FALSE(linksProcessRuns(stopped)) << "the stopped backend outlived the application";
    EXPECT_EQ(backendPid(backendData), 0);
    EXPECT_LT(quitTook, 15000) << "Quit took " << quitTook << " ms";
    EXPECT_FALSE(log.contains(u"did not end"_s)) << log.toStdString();

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(runInfo(backendData).port, first.port);
    EXPECT_TRUE(Account(runInfo(backendData), email, password).signedIn());
}

TEST_F(QuitWithHungBackend, AStartBesideAStoppedBackendOfAnEarlierRunReplacesIt)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const RunInfo first = runInfo(backendData);
    const qint64 left = backendPid(backendData);
    ASSERT_GT(left, 0);
    ASSERT_EQ(::kill(pid_t(application->pid()), SIGKILL), 0);
    application.reset();
    ASSERT_TRUE(linksProcessRuns(left)) << "a killed run takes its backend with it";
    ASSERT_EQ(::kill(pid_t(left), SIGSTOP), 0);

    ASSERT_NO_FATAL_FAILURE(start());
    const QString said = u"app: the local backend (pid %1) that serves %2 does not answer on port %3 (it is stopped); "
                         "it is ended and a new one started"_s.arg(left).arg(backendData).arg(first.port);
    EXPECT_TRUE(application->log().contains(said)) << application->log().toStdString();
    EXPECT_FALSE(linksProcessRuns(left)) << "the stopped backend still runs";
    const qint64 serving = backendPid(backendData);
    EXPECT_GT(serving, 0);
    EXPECT_NE(serving, left);
    EXPECT_EQ(runInfo(backendData).port, first.port);
    EXPECT_TRUE(Account(runInfo(backendData), email, password).signedIn());
}

// The backend killed and unable to start again: after its tries the window says so, whole and above the
// page, which stays readable and usable below it.
TEST_F(LinksOutliveRestart, ABackendThatCannotComeBackIsToldAboveThePage)
{
    // The backend's program, unless the file `blocked` beside it exists.
    const QString program = home.path() + u"/corvane-local-backend"_s;
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nif [ -e \"$0.blocked\" ]; then\n  echo 'corvane-local-backend: cannot open the "
                     "database' >&2\n  exit 1\nfi\nexec '" CORVANE_LOCAL_BACKEND_PATH "' \"$@\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    environment.insert(u"CORVANE_LOCAL_BACKEND"_s, program);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(application->waitFor("app: listening for shortcuts"), "<empty>") << application->log().toStdString();
    QFile blocked(program + u".blocked"_s);
    ASSERT_TRUE(blocked.open(QIODevice::WriteOnly));
    blocked.close();
    ASSERT_EQ(::kill(pid_t(backendPid(backendData)), SIGKILL), 0);
    ASSERT_FALSE(application->waitFor("app: the local backend could not be started again after 5 tries").isEmpty())
        << application->log().toStdString();

    ASSERT_NO_FATAL_FAILURE(expectNotice(u"The local backend stopped"_s,
                                         u"Corvane tried to start it again and could not"_s,
                                         u"backend-stopped-notice.png"_s));
}

}  // namespace
}  // namespace corvane::test
