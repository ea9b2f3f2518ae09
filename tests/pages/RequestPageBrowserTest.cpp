// A request link opened in a real browser: the system's Chromium, headless with its fake capture
// devices, driven through the page as a person would (tests/browser/request-page.mjs). It takes a
// screenshot and a short screen recording in the page, sees each before sending it and sends both;
// the account's owner then finds both under the request, each under the name it was sent with. The
// browser's recording, spoken into its fake microphone, arrives as any recording does: with its
// length, a picture and a transcript, and a share page whose player knows its total.
#include "TranscribingRequestsFixture.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace corvane::test {
namespace {

// Runs one of the browser scripts of tests/browser with node; the JSON line it printed last.
QJsonObject runBrowser(const QString& script, const QStringList& arguments, const QString& home)
{
    const QString driver = QStringLiteral(CORVANE_BROWSER_TESTS_DIR) + u'/' + script;
    const QString node = QStandardPaths::findExecutable(u"node"_s);
    EXPECT_FALSE(node.isEmpty()) << "nodejs is missing: scripts/install-deps installs it";
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(CORVANE_BROWSER_TESTS_DIR) + u"/node_modules/puppeteer-core"_s))
        << "the browser driver is missing: scripts/test installs it (scripts/install-npm-deps)";
    QProcess browser;
    browser.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home);  // the browser's profile stays the test's
    browser.setProcessEnvironment(environment);
    browser.start(node, QStringList{driver} + arguments);
    EXPECT_TRUE(browser.waitForStarted(30000)) << browser.errorString().toStdString();
    // The browser's own run, not a timing: it ends when the page has done its part or failed.
    EXPECT_TRUE(browser.waitForFinished(180000)) << "the browser did not end";
    const QByteArray output = browser.readAllStandardOutput();
    const QByteArray errors = browser.readAllStandardError();
    EXPECT_EQ(browser.exitCode(), 0) << output.toStdString() << '\n' << errors.toStdString();
    QJsonObject result = QJsonDocument::fromJson(output.trimmed().split('\n').last()).object();
    EXPECT_TRUE(result[u"problems"_s].toArray().isEmpty()) << output.toStdString() << errors.toStdString();
    return result;
}

QString chromium()
{
    const QString found = QStandardPaths::findExecutable(u"chromium"_s);
    EXPECT_FALSE(found.isEmpty()) << "chromium is missing: scripts/install-deps installs it";
    return found;
}

using RequestPageBrowser = RequestsAgainstBackend;

TEST_F(RequestPageBrowser, AScreenshotAndARecordingTakenInThePageArriveUnderTheRequestWithTheirNames)
{
    RequestsSeen::save(defaults, {});
    const QString slug = make(u"Checkout bug"_s);
    const QUrl link = backend.baseUrl().resolved(QUrl(u"/r/"_s + slug));

    const QJsonObject result = runBrowser(u"request-page.mjs"_s, {link.toString(), u"Ana Lima"_s, chromium()},
                                          root.path() + u"/browser-home"_s);
    EXPECT_TRUE(result[u"refused"_s].toArray().isEmpty()) << "the page's policy refused nothing it needs";
    const QJsonArray sent = result[u"sent"_s].toArray();
    ASSERT_EQ(sent.size(), 2) << QJsonDocument(result).toJson().toStdString();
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

class ReceivedBrowserRecording : public TranscribingRequestsBackend {
protected:
    // What the fake microphone says, over and over: the sentence with a pause after it.
    QString microphone()
    {
        const QByteArray spoken = speech->audio.wav(spokenSentence, 48000);
        EXPECT_FALSE(spoken.isEmpty()) << speech->audio.error().toStdString();
        const QString said = speech->folder.filePath(u"said.wav"_s);
        const QString paused = speech->folder.filePath(u"microphone.wav"_s);
        EXPECT_TRUE(writeFileAtomically(said, spoken).ok());
        QProcess sox;
        sox.start(QStandardPaths::findExecutable(u"sox"_s), {said, paused, u"pad"_s, u"0.3"_s, u"1.2"_s});
        EXPECT_TRUE(sox.waitForFinished(60000));
        EXPECT_EQ(sox.exitCode(), 0) << sox.readAllStandardError().toStdString();
        return paused;
    }

    // The format and length ffprobe reads in a file.
    static std::pair<QString, double> probe(const QString& path)
    {
        QProcess ffprobe;
        ffprobe.start(QStandardPaths::findExecutable(u"ffprobe"_s),
                      {u"-v"_s, u"error"_s, u"-show_entries"_s, u"format=format_name,duration"_s, u"-of"_s,
                       u"json"_s, path});
        EXPECT_TRUE(ffprobe.waitForFinished(60000));
        const QJsonObject format = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object()[u"format"_s].toObject();
        return {format[u"format_name"_s].toString(), format[u"duration"_s].toString(u"-1"_s).toDouble()};
    }
};

TEST_F(ReceivedBrowserRecording, ArrivesWithItsLengthAPictureATranscriptAndAShareablePlayerThatKnowsItsTotal)
{
    RequestsSeen::save(defaults, {});
    const QString slug = make(u"Checkout bug"_s);
    const QUrl link = backend.baseUrl().resolved(QUrl(u"/r/"_s + slug));
    const QJsonObject result =
        runBrowser(u"request-page.mjs"_s, {link.toString(), u"Ana Lima"_s, chromium(), microphone(), u"6000"_s},
                   root.path() + u"/browser-home"_s);
    EXPECT_EQ(result[u"recordingStatus"_s].toString(), u"Recording, with your microphone."_s);
    // Bounds of the recording's length as the browser's run measured them.
    const double atLeast = result[u"recorded"_s][u"atLeastMs"_s].toDouble() / 1000;
    const double atMost = result[u"recorded"_s][u"atMostMs"_s].toDouble() / 1000;
    ASSERT_GE(atLeast, 6.0) << QJsonDocument(result).toJson().toStdString();
    ASSERT_GT(atMost, atLeast);
    QString sentName;
    for (const QJsonValue item : result[u"sent"_s].toArray()) {
        if (item[u"what"_s].toString() == u"recording"_s)
            sentName = item[u"name"_s].toString();
    }
    ASSERT_TRUE(sentName.endsWith(u".webm"_s)) << "what this browser's recorder makes: " << sentName.toStdString();

    // The owner's application pulls: the recording is an MP4 under the name it was sent with, its
    // length in the index as long as the page recorded, and with sound.
    pull();
    settle();
    ASSERT_EQ(recordings->records().size(), 1);
    const MediaRecord arrived = recordings->records().first();
    // Its MP4 is the version the backend added after the WebM arrived, fetched under its version's name.
    EXPECT_EQ(arrived.name(), QFileInfo(sentName).completeBaseName());
    EXPECT_EQ(arrived.current().name, QFileInfo(sentName).completeBaseName() + u".mp4"_s);
    EXPECT_EQ(QFileInfo(arrived.path).fileName(), arrived.current().id + u'-' + arrived.current().name);
    EXPECT_TRUE(arrived.current().file.startsWith(u"v-"_s) && arrived.current().file.endsWith(u".mp4"_s))
        << arrived.current().file.toStdString();
    ASSERT_TRUE(arrived.seconds.has_value()) << "the index holds its seconds";
    EXPECT_GE(*arrived.seconds, atLeast - 0.3);
    EXPECT_LE(*arrived.seconds, atMost + 0.3);
    EXPECT_EQ(arrived.hasAudio, std::optional<bool>(true));
    recordings->waitUntilWritten();
    const QJsonArray index = QJsonDocument::fromJson(readFile(recordings->indexPath()).value()).array();
    ASSERT_EQ(index.size(), 1);
    EXPECT_NEAR(index.first()[u"seconds"_s].toDouble(-1), *arrived.seconds, 1e-9) << "written to the index file";

    // The stored file: an MP4 whose length any player can read.
    const std::optional<QByteArray> stored = inObjectStore(SyncKind::Recording, arrived.id, arrived.current().file);
    ASSERT_TRUE(stored.has_value());
    const QString storedPath = localFile(u"stored.mp4"_s, *stored);
    const auto [format, storedSeconds] = probe(storedPath);
    EXPECT_TRUE(format.contains(u"mp4"_s)) << format.toStdString();
    EXPECT_NEAR(storedSeconds, *arrived.seconds, 0.05);

    // On the requests page at once: its picture comes once the file is here to be transcribed.
    MediaWindow window;
    RequestsView* view = showPage(window);
    RequestFold* fold = view->fold(slug);
    ASSERT_NE(fold, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return recordings->transcribing().isEmpty(); }, 120000));
    const MediaRecord transcribed = *recordings->record(arrived.id);
    EXPECT_FALSE(recordings->transcriptFailed().contains(arrived.id));
    ASSERT_TRUE(transcribed.current().transcript.has_value()) << "transcribed as a received MP4 is";
    const QList<TranscriptLine> lines = *transcribed.current().transcript;
    QStringList words;
    for (const TranscriptLine& line : lines)
        words.append(line.text);
    EXPECT_TRUE(words.join(u' ').contains(u"hello world"_s)) << words.join(u" | ").toStdString();

    EXPECT_TRUE(QTest::qWaitFor([&] { return recordings->thumbnails().contains(arrived.id); }, 60000))
        << "a frame of the movie";
    const QSize frame = recordings->thumbnails().value(arrived.id).size();
    EXPECT_TRUE(frame.width() <= 320 && frame.height() <= 180 && (frame.width() == 320 || frame.height() == 180))
        << frame.width() << 'x' << frame.height();
    const auto showsPicture = [&] {
        for (const StackThumb* thumb : fold->thumbs()) {
            if (thumb->recordID() == arrived.id)
                return thumb->hasPicture();
        }
        return false;
    };
    EXPECT_TRUE(showsPicture()) << "the fold's stack shows it";
    delete view;

    // Its share page, opened in the browser: the player knows the total.
    const Result<QUrl> shared = runToCompletion(sync->link(SyncKind::Recording, arrived.id));
    ASSERT_TRUE(shared.ok()) << shared.error().detail.toStdString();
    const QString picture = QDir(QStringLiteral(CORVANE_BROWSER_RENDER_DIR)).filePath(u"received-recording-share.png"_s);
    QDir().mkpath(QFileInfo(picture).absolutePath());
    // The engine's link names the slug; the local backend serves its site.
    const QUrl sharePage = backend.siteUrl().resolved(QUrl(u"/s/"_s + shared.value().fileName()));
    const QJsonObject page =
        runBrowser(u"share-page.mjs"_s, {sharePage.toString(), picture, chromium()}, root.path() + u"/browser-home"_s);
    ASSERT_TRUE(page[u"duration"_s].isDouble()) << QJsonDocument(page).toJson().toStdString();
    EXPECT_NEAR(page[u"duration"_s].toDouble(), *arrived.seconds, 0.1);
    EXPECT_GT(page[u"width"_s].toInt(), 0) << "the picture plays";
    EXPECT_EQ(page[u"error"_s].toInt(), 0);
}

}  // namespace
}  // namespace corvane::test
