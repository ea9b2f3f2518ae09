// A recording's share page opened in a real browser (the system's Chromium, headless, driven by
// tests/browser/share-page.mjs): a visitor reads the name and description as the application shows
// them, without the characters that show nothing, and the transcript under the video.

#include "BackendHttp.h"
#include "HostileMedia.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Runs tests/browser/share-page.mjs with node; the JSON line it printed last.
QJsonObject openInBrowser(const QUrl& link, const QString& picture, const QString& scheme, const QString& home)
{
    // CORVANE_BROWSER_TESTS_DIR has to be a string literal set at build time, since QStringLiteral
    // takes nothing else.
    const QString driver = QStringLiteral(CORVANE_BROWSER_TESTS_DIR) + u"/share-page.mjs"_s;
    const QString node = QStandardPaths::findExecutable(u"node"_s);
    const QString chromium = QStandardPaths::findExecutable(u"chromium"_s);
    // These checks are EXPECT and not ASSERT because gtest's ASSERT macros can only be used in a
    // function returning void. A missing tool therefore marks the test failed but the function
    // runs on, and the caller gets whatever JSON came out, possibly an empty object.
    EXPECT_FALSE(node.isEmpty()) << "nodejs is missing: scripts/install-deps installs it";
    EXPECT_FALSE(chromium.isEmpty()) << "chromium is missing: scripts/install-deps installs it";
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(CORVANE_BROWSER_TESTS_DIR) + u"/node_modules/puppeteer-core"_s))
        << "the browser driver is missing: scripts/test installs it (scripts/install-npm-deps)";
    QProcess browser;
    // Starts from the test's whole environment, so PATH and the rest still reach node, and
    // replaces HOME alone.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home);  // the browser's profile stays the test's
    browser.setProcessEnvironment(environment);
    // The arguments are positional: the script for node first, then the link, the picture's path,
    // the browser and the scheme. QProcess starts node without a shell, so spaces or quotes in a
    // path need no escaping.
    browser.start(node, {driver, link.toString(), picture, chromium, scheme});
    EXPECT_TRUE(browser.waitForStarted(30000)) << browser.errorString().toStdString();
    // The browser's own run, not a timing: it ends when the page has loaded and been read, or failed.
    EXPECT_TRUE(browser.waitForFinished(180000)) << "the browser did not end";
    const QByteArray output = browser.readAllStandardOutput();
    EXPECT_EQ(browser.exitCode(), 0) << output.toStdString() << '\n' << browser.readAllStandardError().toStdString();
    // trimmed() drops the final newline, without which last() would be an empty piece:
    // "note\n{...}\n" gives "{...}". Output that is not JSON gives an empty object, on which the
    // caller's comparisons of title and heading fail.
    return QJsonDocument::fromJson(output.trimmed().split('\n').last()).object();
}

// Goes the whole way of a shared recording: an account, the item's row, its share, a real movie in
// storage, then the page read by the browser. The browser reports the text it shows rather than
// the HTML, so markup in the record has to come back as the same characters that were stored.
TEST(SharePageBrowser, AVisitorReadsTheCleanedNameAndDescriptionAndTheTranscriptUnderTheVideo)
{
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session session = http.signUp(u"viewer@example.org"_s);
    ASSERT_FALSE(session.accessToken.isEmpty());
    const QString workspace = http.workspaceOf(session);
    QTemporaryDir folder;

    // A title of Hangul fillers shows nothing in the application, which names the item after its file.
    const QString id = u"5D8E2C1A-7B3F-4E6D-9A0B-1C2D3E4F5A6B"_s;
    // The starts are chosen for the three shapes of a time: 0.4 reads 0:00, 65.2 reads 1:05 and
    // 3725 reads 1:02:05, being 3600 + 2 * 60 + 5. The third text also carries a direction
    // override, which must go while the letters after it stay in their stored order.
    const QJsonArray transcript{
        QJsonObject{{u"start"_s, 0.4}, {u"text"_s, u"Hello <b>everyone</b> & welcome"_s}},
        QJsonObject{{u"start"_s, 1.5}, {u"text"_s, u"\u3164"_s}},  // shows nothing: left out
        QJsonObject{{u"start"_s, 65.2}, {u"text"_s, u"the checkout\u3164 bug \u202Egnp.exe"_s}},
        QJsonObject{{u"start"_s, 3725.0}, {u"text"_s, u"thanks for watching"_s}},
    };
    // No currentVersion is named, so the only version supplies the transcript. The path without
    // its extension is the name expected on the page, as the title has nothing to show.
    const QJsonObject data{
        {u"id"_s, id},
        {u"path"_s, u"Screen Recording 3.mp4"_s},
        {u"date"_s, u"2026-03-04T09:15:00Z"_s},
        {u"title"_s, u"\u3164\u3164"_s},
        {u"description"_s, u"Steps <to> reproduce\n\u3164\nthen pay"_s},
        {u"versions"_s, QJsonArray{QJsonObject{{u"id"_s, id}, {u"file"_s, u"file.mp4"_s},
                                               {u"name"_s, u"Screen Recording 3.mp4"_s},
                                               {u"date"_s, u"2026-03-04T09:15:00Z"_s},
                                               {u"transcript"_s, transcript}}}},
    };
    const QJsonObject row{{u"workspace_id"_s, workspace.toUpper()}, {u"kind"_s, u"recording"_s}, {u"id"_s, id},
                          {u"data"_s, data}, {u"files"_s, QJsonArray{u"file.mp4"_s}}, {u"deleted"_s, false}};
    ASSERT_EQ(http.sendJson("POST", "/rest/v1/items", http.headers(session.accessToken), row).status, 201);
    const QJsonObject link{{u"slug"_s, u"br0wser-share"_s}, {u"workspace_id"_s, workspace.toUpper()},
                           {u"kind"_s, u"recording"_s}, {u"item_id"_s, id}};
    ASSERT_EQ(http.sendJson("POST", "/rest/v1/shares", http.headers(session.accessToken), link).status, 201);
    // Two generated inputs, a test picture and a tone, are cut to two seconds by -t, the length
    // the duration check relies on. The yuv420p format is what browsers can commonly decode from
    // H.264, and faststart puts the index at the front so that the length is known before the
    // whole file has arrived.
    const std::string movie = madeByFfmpeg(
        folder.path(), u"movie.mp4"_s,
        {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=320x240:rate=25"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
         u"sine=frequency=440"_s},
        {u"-t"_s, u"2"_s, u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, u"-movflags"_s,
         u"+faststart"_s});
    ASSERT_FALSE(movie.empty());
    // The names in this path must match the row: the same item id, and the file name listed in
    // both "files" and the version. The workspace is in the case the backend returned it, while
    // the rows carry it in upper case.
    const std::string path = "/storage/v1/object/items/" + workspace.toStdString() + "/" +
                             session.userId.toStdString() + "/recording/" + id.toStdString() + "/file.mp4";
    ASSERT_EQ(http.send("POST", path, http.headers(session.accessToken), movie, "video/mp4").status, 200);

    const QUrl page = backend.siteUrl().resolved(QUrl(u"/s/br0wser-share"_s));
    const QDir renders(QStringLiteral(CORVANE_BROWSER_RENDER_DIR));
    QDir().mkpath(renders.path());
    // The page has one look; it is read and pictured in both of the visitor's schemes all the same.
    for (const QString& scheme : {u"light"_s, u"dark"_s}) {
        SCOPED_TRACE(scheme.toStdString());
        const QJsonObject shown = openInBrowser(page, renders.filePath(u"share-page-transcript-"_s + scheme + u".png"_s),
                                                scheme, folder.path() + u"/browser-home"_s);
        const std::string whole = QJsonDocument(shown).toJson().toStdString();
        // An absent "problems" also reads as an empty array, so this check means something only
        // together with the title and heading below, which an empty answer cannot satisfy.
        EXPECT_TRUE(shown[u"problems"_s].toArray().isEmpty()) << whole;
        EXPECT_EQ(shown[u"title"_s].toString(), u"Screen Recording 3"_s) << whole;
        EXPECT_EQ(shown[u"heading"_s].toString(), u"Screen Recording 3"_s) << whole;
        // The middle line held only a filler: its text goes but its line break stays, which leaves
        // an empty line between the two others.
        EXPECT_EQ(shown[u"description"_s].toString(), u"Steps <to> reproduce\n\nthen pay"_s) << whole;
        EXPECT_EQ(shown[u"transcriptHeading"_s].toString(), u"Transcript"_s) << whole;
        const QJsonArray lines = shown[u"transcript"_s].toArray();
        const QJsonArray expected{
            QJsonObject{{u"time"_s, u"0:00"_s}, {u"text"_s, u"Hello <b>everyone</b> & welcome"_s}},
            QJsonObject{{u"time"_s, u"1:05"_s}, {u"text"_s, u"the checkout bug gnp.exe"_s}},
            QJsonObject{{u"time"_s, u"1:02:05"_s}, {u"text"_s, u"thanks for watching"_s}},
        };
        EXPECT_EQ(lines, expected) << whole;
        EXPECT_TRUE(shown[u"transcriptBelowVideo"_s].toBool()) << whole;
        ASSERT_TRUE(shown[u"duration"_s].isDouble()) << whole;
        EXPECT_NEAR(shown[u"duration"_s].toDouble(), 2.0, 0.1);
        EXPECT_GT(shown[u"width"_s].toInt(), 0) << "the picture plays";
        EXPECT_EQ(shown[u"error"_s].toInt(), 0);
    }
}

}  // namespace
}  // namespace corvane::test
