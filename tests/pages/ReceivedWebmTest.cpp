// A recording sent through a request link to a backend that keeps it as it came, as a hosted service
// may: a browser's WebM stays WebM and its record carries no length. The owner's application measures
// it, makes its picture and transcribes it itself, whatever the container, and the length it measured
// goes back to the account with the rest of the record.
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

constexpr double receivedSeconds = 4.0;  // the picture's length; the sound is padded to it

struct SentMovie {
    const char* name;
    QString extension;
    QStringList codecs;
    bool streamed;  // written as a recorder writes it, front to back, so the file states no length
};

void PrintTo(const SentMovie& movie, std::ostream* out) { *out << movie.name; }

class ReceivedWebmInTheApp : public TranscribingRequestsBackend, public ::testing::WithParamInterface<SentMovie> {
protected:
    ReceivedWebmInTheApp() : TranscribingRequestsBackend({u"--keep-uploads-as-sent"_s}) {}

    QByteArray movie(const SentMovie& kind) { return spokenMovie(kind.extension, kind.codecs, kind.streamed, receivedSeconds); }

    // The length ffprobe finds stated in a file; -1 when it states none.
    double statedLength(const QByteArray& bytes)
    {
        const QString path = localFile(u"probed"_s, bytes);
        QProcess ffprobe;
        ffprobe.start(QStandardPaths::findExecutable(u"ffprobe"_s),
                      {u"-v"_s, u"error"_s, u"-show_entries"_s, u"format=duration"_s, u"-of"_s, u"json"_s, path});
        EXPECT_TRUE(ffprobe.waitForFinished(60000));
        const QJsonObject format = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object()[u"format"_s].toObject();
        bool number = false;
        const double seconds = format[u"duration"_s].toString().toDouble(&number);
        return number ? seconds : -1;
    }
};

TEST_P(ReceivedWebmInTheApp, IsMeasuredPicturedAndTranscribedByTheApplication)
{
    const SentMovie& kind = GetParam();
    const QString slug = make(u"Checkout bug"_s);
    const QByteArray sent = movie(kind);
    ASSERT_FALSE(sent.isEmpty());
    if (kind.streamed) {
        ASSERT_EQ(statedLength(sent), -1) << "made as a browser's recorder makes it: no length in the file";
    }
    const auto [status, reply] = send(slug, u"Ana Lima"_s, sent, "video/" + kind.extension.toLatin1(),
                                      "Checkout." + kind.extension.toLatin1());
    ASSERT_EQ(status, 201) << reply.toStdString();

    // Pulled as the account keeps it: the file as it was sent, the record without a length.
    pull();
    settle();
    ASSERT_EQ(recordings->records().size(), 1);
    const MediaRecord arrived = recordings->records().first();
    EXPECT_EQ(QFileInfo(arrived.path).fileName(), u"Checkout."_s + kind.extension);
    EXPECT_EQ(arrived.current().file, u"file."_s + kind.extension);
    ASSERT_FALSE(arrived.seconds) << "the backend was to keep the upload as sent and tell no length";

    // Transcribed on arrival; the file fetched for it is measured.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return recordings->transcribing().isEmpty() && recordings->record(arrived.id)->current().transcript; },
        120000))
        << "transcribed on arrival";
    ASSERT_TRUE(QTest::qWaitFor([&] { return recordings->record(arrived.id)->seconds.has_value(); }, 60000))
        << "measured once its file is here";
    const MediaRecord done = *recordings->record(arrived.id);
    EXPECT_FALSE(recordings->transcriptFailed().contains(arrived.id));
    const MediaVersion version = done.current();
    ASSERT_TRUE(version.transcript.has_value());
    QStringList words;
    for (const TranscriptLine& line : *version.transcript)
        words.append(line.text);
    EXPECT_TRUE(words.join(u' ').contains(u"hello world"_s)) << words.join(u" | ").toStdString();
    EXPECT_NEAR(*done.seconds, receivedSeconds, 0.3);
    EXPECT_EQ(done.hasAudio, std::optional<bool>(true));
    EXPECT_EQ(version.seconds, done.seconds) << "the transcribed version carries its length too";
    recordings->waitUntilWritten();
    const QJsonArray index = QJsonDocument::fromJson(readFile(recordings->indexPath()).value()).array();
    ASSERT_EQ(index.size(), 1);
    EXPECT_NEAR(index.first()[u"seconds"_s].toDouble(-1), *done.seconds, 1e-9) << "written to the index file";

    // A frame of the movie, now that its file is here.
    recordings->loadThumbnail(done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recordings->thumbnails().contains(arrived.id); }, 60000));
    const QSize frame = recordings->thumbnails().value(arrived.id).size();
    EXPECT_EQ(frame, QSize(240, 180)) << frame.width() << 'x' << frame.height();

    // The measured length goes back to the account with the transcript; the file stays as it was sent,
    // and is not sent again: the pull said it is in the account.
    EXPECT_TRUE(sync->isUploaded(SyncKind::Recording, arrived.id, arrived.current().file));
    recording.reads.clear();
    flush();
    EXPECT_EQ(recording.readsStartingWith(u"r2-put"_s), std::vector<QString>{});
    const QJsonObject row = rows().value(u"recording/"_s + arrived.id);
    const QJsonValue data = row[u"data"_s];
    const QJsonObject record = data.isObject() ? data.toObject() : QJsonDocument::fromJson(data.toString().toUtf8()).object();
    EXPECT_NEAR(record[u"seconds"_s].toDouble(-1), *done.seconds, 1e-9) << QJsonDocument(row).toJson().toStdString();
    EXPECT_TRUE(record[u"hasAudio"_s].toBool());
    const std::optional<QByteArray> stored = inObjectStore(SyncKind::Recording, arrived.id, u"file."_s + kind.extension);
    EXPECT_TRUE(stored && *stored == sent) << "the account holds the file as it was sent";
}

INSTANTIATE_TEST_SUITE_P(
    Containers, ReceivedWebmInTheApp,
    ::testing::Values(
        SentMovie{"WebmVp8Opus", u"webm"_s, {u"-c:v"_s, u"libvpx"_s, u"-b:v"_s, u"400k"_s, u"-c:a"_s, u"libopus"_s}, true},
        SentMovie{"WebmVp9Opus", u"webm"_s,
                  {u"-c:v"_s, u"libvpx-vp9"_s, u"-deadline"_s, u"realtime"_s, u"-b:v"_s, u"400k"_s, u"-c:a"_s,
                   u"libopus"_s},
                  true},
        SentMovie{"Mp4", u"mp4"_s, {u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s}, false}),
    [](const ::testing::TestParamInfo<SentMovie>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::test
