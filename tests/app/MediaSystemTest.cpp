// A screenshot as a person takes and shares it: the real `corvane` executable on the X server against
// the local backend. The screen shortcut, held through XTest, takes a screenshot; the Screenshots
// section lists it with its thumbnail (a grab of the screen is saved for a person to look at); its row
// reaches the account; a click on it opens the share page, which shows its name and serves its PNG.
// Needs what scripts/test starts: Xvfb and the session bus with a keyring.
#include "RunningApp.h"

#include "foundation/Defaults.h"
#include "local-backend/BackendHttp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstring>

#include <gtest/gtest.h>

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

// Where the top-level window with this title has its top-left corner on the screen.
std::optional<QPoint> windowOrigin(const char* title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<QPoint> origin;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count && !origin; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name && std::strcmp(name, title) == 0) {
            int x = 0;
            int y = 0;
            Window child = 0;
            XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
            origin = QPoint(x, y);
        }
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    XCloseDisplay(display);
    return origin;
}

bool click(QPoint at)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
    XSync(display, False);
    QThread::msleep(150);
    const bool sent = XTestFakeButtonEvent(display, 1, True, CurrentTime) && XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

TEST(MediaEndToEnd, TakesAScreenshotListsItAndOpensItsSharePage)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs the X server that scripts/test starts";
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();

    QTemporaryDir home;
    const QString data = home.path() + u"/data"_s;
    ASSERT_TRUE(QDir().mkpath(home.path() + u"/config/Corvane"_s));
    const QString email = u"shooter@example.org"_s;
    const QString password = u"a long pass phrase"_s;
    const QString passwordFile = home.path() + u"/password"_s;
    {
        QFile file(passwordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(password.toUtf8() + '\n');
    }
    // The browser: a program that writes down what it was asked to open.
    const QString opened = home.path() + u"/opened.txt"_s;
    const QString browser = home.path() + u"/bin/xdg-open"_s;
    ASSERT_TRUE(QDir().mkpath(home.path() + u"/bin"_s));
    {
        QFile file(browser);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.toUtf8() + "'\n");
    }
    QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment environment = signedUpEnvironment(home.path(), backend, email, passwordFile, u"Shooter"_s);
    environment.insert(u"PATH"_s, home.path() + u"/bin:"_s + qEnvironmentVariable("PATH"));
    environment.insert(u"DEFAULT_BROWSER"_s, browser);
    environment.insert(u"BROWSER"_s, browser);

    forgetStoredSession();
    const auto forgetAtTheEnd = qScopeGuard(forgetStoredSession);
    Program application(QStringLiteral(CORVANE_PATH), {}, environment);
    ASSERT_FALSE(application.waitFor("sync: login: ").isEmpty()) << application.log().toStdString();
    ASSERT_EQ(application.waitFor("app: listening for shortcuts"), "<empty>") << application.log().toStdString();

    // The whole-screen shortcut: left Alt, left Shift and 3.
    ASSERT_TRUE(pressTogether({XK_Alt_L, XK_Shift_L, XK_3}));
    const QString index = data + u"/Corvane/screenshots.json"_s;
    QString id;
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired() && id.isEmpty(); QThread::msleep(100)) {
        QFile file(index);
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonArray records = QJsonDocument::fromJson(file.readAll()).array();
            if (!records.isEmpty())
                id = records.first().toObject().value(u"id"_s).toString();
        }
    }
    ASSERT_FALSE(id.isEmpty()) << "no screenshot in the library\n" << application.log().toStdString();

    // The Screenshots section, fifth in the sidebar: rows 36 apart below the brand.
    const std::optional<QPoint> origin = windowOrigin("Corvane");
    ASSERT_TRUE(origin.has_value());
    ASSERT_TRUE(click(*origin + QPoint(60, 48 + 32 + 18 + 4 * 36 + 17)));
    const QString thumbnail = data + u"/Corvane/Thumbnails/"_s + id + u'-' + id + u".jpg"_s;
    bool pictured = false;
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired() && !pictured; QThread::msleep(100))
        pictured = QImage(thumbnail).width() > 0;
    EXPECT_TRUE(pictured) << application.log().toStdString();
    QThread::msleep(500);
    const QDir renders(QStringLiteral(MEDIA_RENDER_DIR));
    ASSERT_TRUE(renders.mkpath(u"."_s));
    EXPECT_TRUE(grabScreenArea().save(renders.filePath(u"screenshots-section.png"_s)));

    // The row reaches the account, its file in the bucket.
    BackendHttp http(backend);
    const Session session = http.signIn(email, password);
    ASSERT_FALSE(session.accessToken.isEmpty());
    bool synced = false;
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired() && !synced; QThread::msleep(200)) {
        const HttpReply reply = http.get("/rest/v1/items?select=id,files&kind=eq.screenshot", http.headers(session.accessToken));
        for (const QJsonValue row : reply.array())
            synced = synced || (row[u"id"_s].toString() == id && row[u"files"_s].toArray().contains(u"file.png"_s));
    }
    EXPECT_TRUE(synced) << application.log().toStdString();

    // A click on the row (the first under the intro card) opens its share page in the browser.
    ASSERT_TRUE(click(*origin + QPoint(221 + 300, 38 + 270)));
    QStringList links;
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired() && links.isEmpty(); QThread::msleep(100))
        links = lines(opened);
    ASSERT_EQ(links.size(), 1) << application.log().toStdString();
    const QUrl link(links.first());
    EXPECT_TRUE(link.path().startsWith(u"/s/"_s)) << links.first().toStdString();
    EXPECT_EQ(link.port(), backend.port());
    const HttpReply page = http.get(link.path(QUrl::FullyEncoded).toStdString(), {});
    ASSERT_EQ(page.status, 200) << page.body;
    const QString html = QString::fromStdString(page.body);
    // The name the page shows: the title given after the application captured, else the file's name.
    QFile stored(index);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QJsonObject record = QJsonDocument::fromJson(stored.readAll()).array().first().toObject();
    QString name = record.value(u"title"_s).toString();
    if (name.isEmpty())
        name = QFileInfo(record.value(u"path"_s).toString()).completeBaseName();
    EXPECT_TRUE(html.contains(u"<h1>"_s + name.toHtmlEscaped() + u"</h1>"_s)) << page.body;
    const HttpReply file = http.get(link.path(QUrl::FullyEncoded).toStdString() + "/file", {});
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.header("Content-Type"), u"image/png"_s);
    EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(file.body), "PNG").isNull());

    EXPECT_TRUE(application.terminate()) << application.log().toStdString();
}

}  // namespace
}  // namespace corvane::test
