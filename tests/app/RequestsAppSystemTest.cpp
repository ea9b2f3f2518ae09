// A request link as a person makes and uses one: the real `corvane` executable under a window manager
// on the X server, against the local backend. The link is made on the Requests page, pressed over the
// accessibility bus; someone sends a picture and a spoken movie to its public page; when the window
// comes back to the front, the link's fold counts both as new and opens by itself, and the movie gets
// its transcript and its thumbnail. A grab of the window is saved for a person to look at.
// Needs what scripts/test starts: Xvfb, the private sound server and the session bus with a keyring.
#include "RunningApp.h"

#include "local-backend-ai/SpeechBackend.h"
#include "support/AccessibleControls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros would clash with.
#include "WindowGrab.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// The names of every showing object of the process, of any role.
QStringList shownNames(const QString& program, pid_t pid)
{
    QStringList names;
    const auto collect = [&names](const auto& self, AtspiAccessible* root) -> void {
        const int count = atspi_accessible_get_child_count(root, nullptr);
        for (int i = 0; i < count; ++i) {
            accessible::Object child(atspi_accessible_get_child_at_index(root, i, nullptr));
            if (!child || !accessible::isShowing(child.get()))
                continue;
            names.append(accessible::nameOf(child.get()));
            self(self, child.get());
        }
    };
    for (const auto& [application, applicationPid] : accessible::applicationsOf(program)) {
        if (applicationPid == pid)
            collect(collect, application.get());
    }
    return names;
}

bool showsNamed(const QString& program, pid_t pid, const QString& name)
{
    return shownNames(program, pid).contains(name);
}

QJsonArray records(const QString& index)
{
    QFile file(index);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).array() : QJsonArray();
}

// The name a row shows for a record: its title, else its file's name without the extension.
QString rowName(const QJsonObject& record)
{
    const QString title = record.value(u"title"_s).toString();
    return title.isEmpty() ? QFileInfo(record.value(u"path"_s).toString()).completeBaseName() : title;
}

TEST(RequestsEndToEnd, ALinkMadeOnThePageShowsWhatIsSentAsNewWhenTheWindowComesBack)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
        qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        GTEST_SKIP() << "needs the X server, the sound server and the session bus that scripts/test starts";
    SpeechBackend speech;
    ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
    ASSERT_EQ(atspi_init(), 0);
    const auto exitBus = qScopeGuard([] { atspi_exit(); });

    // The movie someone sends: a still picture and a spoken sentence, encoded as people's tools do.
    const QString sentence = SpeechBackend::sentences().at(0);  // six words or more make a transcript
    QTemporaryDir home;
    const QString speechFile = home.path() + u"/speech.wav"_s;
    {
        QFile file(speechFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray wav = speech.audio.wav(sentence);
        ASSERT_FALSE(wav.isEmpty()) << speech.audio.error().toStdString();
        file.write(wav);
    }
    const QString movieFile = home.path() + u"/sent.mp4"_s;
    ASSERT_EQ(QProcess::execute(u"ffmpeg"_s, {u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                              u"color=c=0x2f6fbf:s=640x360:r=25"_s, u"-i"_s, speechFile,
                                              u"-shortest"_s, u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s,
                                              u"-c:a"_s, u"aac"_s, u"-movflags"_s, u"+faststart"_s, movieFile}),
              0);
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(220, 90, 60));
    const QString pictureFile = home.path() + u"/sent.png"_s;
    ASSERT_TRUE(picture.save(pictureFile));

    const QString email = u"asker@example.org"_s;
    const QString password = u"a long pass phrase"_s;
    const QString passwordFile = home.path() + u"/password"_s;
    {
        QFile file(passwordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(password.toUtf8() + '\n');
    }
    QProcessEnvironment environment = signedUpEnvironment(home.path(), *speech.backend, email, passwordFile, u"Asker"_s);
    environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    environment.insert(u"PULSE_SERVER"_s, u"unix:"_s + qEnvironmentVariable("XDG_RUNTIME_DIR") + u"/pulse/native"_s);

    // A window manager, so the window can go to the back and come to the front again (when one runs
    // already, this one leaves at once).
    Program windowManager(u"openbox"_s, {u"--sm-disable"_s}, QProcessEnvironment::systemEnvironment());
    QThread::msleep(1000);

    forgetStoredSession();
    const auto forgetAtTheEnd = qScopeGuard(forgetStoredSession);
    Program application(QStringLiteral(CORVANE_PATH), {}, environment);
    ASSERT_FALSE(application.waitFor("sync: login: ").isEmpty()) << application.log().toStdString();
    ASSERT_EQ(application.waitFor("app: listening for shortcuts"), "<empty>") << application.log().toStdString();
    const auto pid = pid_t(application.pid());
    const QString program = QStringLiteral(CORVANE_PATH);
    const auto log = [&application] { return application.log().toStdString(); };

    // The link, made on the Requests page.
    ASSERT_FALSE(accessible::press(program, pid, u"Requests"_s).isEmpty()) << log();
    ASSERT_FALSE(accessible::press(program, pid, u"New request"_s).isEmpty()) << log();
    // The sheet's name field has the keyboard.
    QThread::msleep(500);
    ASSERT_EQ(QProcess::execute(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"40"_s, u"  Checkout bug  "_s}), 0);
    ASSERT_FALSE(accessible::press(program, pid, u"Create request link"_s).isEmpty()) << log();
    ASSERT_FALSE(accessible::press(program, pid, u"Done"_s).isEmpty()) << log();
    const Session session = speech.http->signIn(email, password);
    ASSERT_FALSE(session.accessToken.isEmpty());
    const HttpReply made = speech.http->get("/rest/v1/requests?select=slug,message", speech.http->headers(session.accessToken));
    ASSERT_EQ(made.array().size(), 1) << made.body;
    const QString slug = made.array().at(0)[u"slug"_s].toString();
    EXPECT_EQ(made.array().at(0)[u"message"_s].toString(), u"Checkout bug"_s);
    EXPECT_TRUE(eventually([&] { return showsNamed(program, pid, u"Checkout bug"_s); }, 20000)) << log();

    // Someone sends a picture and the movie; a file of neither kind is refused and adds nothing.
    const auto send = [&](const QString& path, const std::string& type) {
        QFile file(path);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const httplib::MultipartFormDataItems form{
            {"name", "Ana", "", ""},
            {"file", bytes.toStdString(), QFileInfo(path).fileName().toStdString(), type},
        };
        const httplib::Result reply = speech.http->client().Post(("/r/" + slug).toStdString(), form);
        return reply ? std::pair(reply->status, reply->body) : std::pair(0, std::string());
    };
    EXPECT_EQ(send(pictureFile, "image/png").first, 201);
    EXPECT_EQ(send(movieFile, "video/mp4").first, 201);
    EXPECT_TRUE(speech.backend->waitForReceivedRecordings()) << "the movie's item was written";
    const auto [refused, refusal] = send(passwordFile, "text/plain");
    EXPECT_EQ(refused, 415);
    EXPECT_NE(refusal.find("Only a picture"), std::string::npos) << refusal;

    // The window goes to the back and comes to the front again, which pulls: the fold counts both as
    // new. The pull may land after that appearance's load: the fold opens at the next one.
    const QString window = output(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Corvane$"_s}).section(u'\n', 0, 0);
    ASSERT_FALSE(window.isEmpty());
    // Another program's window to go to in between.
    Program elsewhere(u"xmessage"_s, {u"-title"_s, u"Elsewhere"_s, u"another program"_s},
                      QProcessEnvironment::systemEnvironment());
    QString other;
    ASSERT_TRUE(eventually([&other] {
        other = output(u"xdotool"_s, {u"search"_s, u"--name"_s, u"^Elsewhere$"_s}).section(u'\n', 0, 0);
        return !other.isEmpty();
    }, 10000));
    const auto comeBack = [&window, &other] {
        return QProcess::execute(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, other}) == 0 &&
               (QThread::msleep(500), true) &&
               QProcess::execute(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, window}) == 0;
    };
    ASSERT_TRUE(comeBack());
    EXPECT_TRUE(eventually([&] { return showsNamed(program, pid, u"2 new"_s); }, 60000)) << log();
    ASSERT_TRUE(comeBack());

    const QString data = home.path() + u"/data/Corvane"_s;
    const QJsonArray shots = records(data + u"/screenshots.json"_s);
    ASSERT_EQ(shots.size(), 1) << log();
    EXPECT_EQ(shots.at(0)[u"request"_s].toString(), slug);
    EXPECT_EQ(shots.at(0)[u"sender"_s].toString(), u"Ana"_s);
    const auto rowsShown = [&] {
        const QJsonArray movies = records(data + u"/recordings.json"_s);
        return movies.size() == 1 && showsNamed(program, pid, rowName(movies.at(0).toObject())) &&
               showsNamed(program, pid, rowName(shots.at(0).toObject()));
    };
    EXPECT_TRUE(eventually(rowsShown, 60000))
        << "the fold opened by itself: " << shownNames(program, pid).join(u" | "_s).toStdString() << '\n' << log();

    // The movie's row gets its transcript and its thumbnail.
    QJsonObject movie;
    const auto transcribed = [&] {
        const QJsonArray movies = records(data + u"/recordings.json"_s);
        movie = movies.isEmpty() ? QJsonObject() : movies.at(0).toObject();
        const QJsonArray versions = movie.value(u"versions"_s).toArray();
        const QJsonObject current = versions.isEmpty() ? movie : versions.last().toObject();
        const QByteArray transcript = QJsonDocument(current.value(u"transcript"_s).toArray()).toJson();
        return transcript.contains("dictation") &&
               QImage(data + u"/Thumbnails/"_s + movie[u"id"_s].toString() + u'-' + movie[u"id"_s].toString() +
                      u".jpg"_s)
                       .width() > 0;
    };
    EXPECT_TRUE(eventually(transcribed, 120000)) << QJsonDocument(movie).toJson().toStdString() << log();
    EXPECT_EQ(movie.value(u"request"_s).toString(), slug);
    QThread::msleep(3000);  // the row picks up its thumbnail and its finished transcript
    const QDir renders(QStringLiteral(RENDER_DIR));
    ASSERT_TRUE(renders.mkpath(u"."_s));
    EXPECT_TRUE(grabWindow(window).save(renders.filePath(u"requests-received.png"_s)));

    EXPECT_TRUE(application.terminate()) << log();
}

}  // namespace
}  // namespace corvane::test
