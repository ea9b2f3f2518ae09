// A request link opened in a real browser: the system's Chromium, headless with its fake capture
// devices, driven through the page as a person would (tests/browser/request-page.mjs). It takes a
// screenshot and a short screen recording in the page, sees each before sending it and sends both;
// the account's owner then finds both under the request, each under the name it was sent with.
#include "RequestsBackendFixture.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace corvane::test {
namespace {

using RequestPageBrowser = RequestsAgainstBackend;

TEST_F(RequestPageBrowser, AScreenshotAndARecordingTakenInThePageArriveUnderTheRequestWithTheirNames)
{
    const QString driver = QStringLiteral(CORVANE_BROWSER_TESTS_DIR) + u"/request-page.mjs"_s;
    const QString node = QStandardPaths::findExecutable(u"node"_s);
    const QString chromium = QStandardPaths::findExecutable(u"chromium"_s);
    ASSERT_FALSE(node.isEmpty()) << "nodejs is missing: scripts/install-deps installs it";
    ASSERT_FALSE(chromium.isEmpty()) << "chromium is missing: scripts/install-deps installs it";
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral(CORVANE_BROWSER_TESTS_DIR) + u"/node_modules/puppeteer-core"_s))
        << "the browser driver is missing: scripts/test installs it (scripts/install-npm-deps)";

    RequestsSeen::save(defaults, {});
    const QString slug = make(u"Checkout bug"_s);
    const QUrl link = backend.baseUrl().resolved(QUrl(u"/r/"_s + slug));

    QProcess browser;
    browser.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, root.path() + u"/browser-home"_s);  // the browser's profile stays the test's
    browser.setProcessEnvironment(environment);
    browser.start(node, {driver, link.toString(), u"Ana Lima"_s, chromium});
    ASSERT_TRUE(browser.waitForStarted(30000)) << browser.errorString().toStdString();
    // The browser's own run, not a timing: it ends when the page has sent both or failed.
    ASSERT_TRUE(browser.waitForFinished(180000)) << "the browser did not end";
    const QByteArray output = browser.readAllStandardOutput();
    const QByteArray errors = browser.readAllStandardError();
    EXPECT_EQ(browser.exitCode(), 0) << output.toStdString() << '\n' << errors.toStdString();

    const QJsonObject result = QJsonDocument::fromJson(output.trimmed().split('\n').last()).object();
    EXPECT_TRUE(result[u"problems"_s].toArray().isEmpty()) << output.toStdString();
    EXPECT_TRUE(result[u"refused"_s].toArray().isEmpty()) << "the page's policy refused nothing it needs";
    const QJsonArray sent = result[u"sent"_s].toArray();
    ASSERT_EQ(sent.size(), 2) << output.toStdString() << errors.toStdString();
    QMap<QString, QString> names;  // what -> the file name the page sent it under
    for (const QJsonValue item : sent) {
        SCOPED_TRACE(item[u"what"_s].toString().toStdString());
        EXPECT_TRUE(item[u"previewed"_s].toBool()) << "seen before it was sent";
        EXPECT_GT(item[u"width"_s].toInt(), 0) << "the preview shows the capture";
        EXPECT_EQ(item[u"progress"_s].toDouble(), 1.0) << "the upload's progress reached its end";
        EXPECT_EQ(item[u"status"_s].toString(), u"Thanks! Your file was sent."_s);
        names.insert(item[u"what"_s].toString(), item[u"name"_s].toString());
    }
    EXPECT_TRUE(names.value(u"screenshot"_s).endsWith(u".png"_s)) << names.value(u"screenshot"_s).toStdString();
    EXPECT_TRUE(names.value(u"recording"_s).endsWith(u".webm"_s) || names.value(u"recording"_s).endsWith(u".mp4"_s));

    // The owner's application pulls, and the request's fold lists both under their own names.
    pull();
    settle();
    ASSERT_EQ(screenshots->records().size(), 1);
    ASSERT_EQ(recordings->records().size(), 1);
    const MediaRecord shot = screenshots->records().first();
    const MediaRecord movie = recordings->records().first();
    EXPECT_EQ(shot.request, std::optional<QString>(slug));
    EXPECT_EQ(movie.request, std::optional<QString>(slug));
    EXPECT_EQ(shot.sender, std::optional<QString>(u"Ana Lima"_s));
    EXPECT_EQ(shot.name(), QFileInfo(names.value(u"screenshot"_s)).completeBaseName());
    EXPECT_EQ(movie.name(), QFileInfo(names.value(u"recording"_s)).completeBaseName());
    EXPECT_TRUE(sync->isUploaded(SyncKind::Screenshot, shot.id, u"file.png"_s));

    MediaWindow window;
    RequestsView* view = showPage(window);
    RequestFold* fold = view->fold(slug);
    ASSERT_NE(fold, nullptr);
    EXPECT_EQ(fold->state().fresh, 2);
    QStringList shown;
    for (const MediaRow* row : fold->rows())
        shown.append(row->record().name());
    shown.sort();
    QStringList expected{shot.name(), movie.name()};
    expected.sort();
    EXPECT_EQ(shown, expected);
    delete view;
}

}  // namespace
}  // namespace corvane::test
