// A note transcribed again through the local backend's recognition route, with the backend stopped
// under the retry: the note page keeps the earlier lines on screen while the retry runs and after it
// fails, says the failure once, and still shows both when the note is opened again.
#include "audio/WAV.h"
#include "backend/Credentials.h"
#include "backend/client/BackendClient.h"
#include "foundation/AtomicFile.h"
#include "foundation/Defaults.h"
#include "notetaker/FakeLiveNote.h"
#include "notetaker/MeetingStore.h"
#include "notetaker/panels/TranscriptView.h"
#include "pages/NotetakerView.h"
#include "speech/CredentialsGateway.h"
#include "speech/RecordingTranscriber.h"
#include "support/Async.h"
#include "support/FakeSyncEngine.h"
#include "support/LocalBackend.h"
#include "support/MemorySecretStore.h"
#include "ui/BusySpinner.h"
#include "ui/CorvaneButton.h"
#include "ui/DetailPage.h"
#include "ui/Motion.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// The parameter: how many tracks were asked for when the backend stops.
class RetryTranscriptFails : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        Motion::setEnabled(false);
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        const auto signedUp = runToCompletion(client.auth().signUp(u"retry@example.org"_s, u"correct horse"_s, {}, QUrl()));
        ASSERT_TRUE(signedUp.ok()) << signedUp.error().detail.toStdString();
        ASSERT_TRUE(signedUp.value().session);
        stopBefore = GetParam();
        MeetingStore::Services services{sync, defaults, nullptr, nullptr, {}, {}, {}};
        // The real transcriber; the backend goes away once `stopBefore` tracks were asked for.
        services.transcribe = [this](QString path) -> QCoro::Task<Result<QList<TranscriptLine>>> {
            if (asked++ == stopBefore)
                EXPECT_TRUE(backend.stop());
            co_return co_await transcriber.transcribe(std::move(path));
        };
        store = std::make_unique<MeetingStore>(services, folder.path() + u"/Meetings"_s);
    }

    void TearDown() override { Motion::setEnabled(true); }

    // An ended note with a second of silence on each track and the transcript of its call.
    MeetingStore::Record note()
    {
        MeetingStore::Record record = store->newRecord(MeetingStore::newNoteTitle, std::nullopt, std::nullopt);
        const QByteArray silence = WAV::data(QByteArray(16000 * 2, '\0'));
        for (const QString& track : MeetingStore::trackFiles())
            EXPECT_TRUE(writeFileAtomically(store->folder(record.id) + u'/' + track, silence).ok());
        record.endedAt = QDateTime::currentDateTimeUtc();
        record.duration = 1;
        record.transcript = earlier;
        store->save(record);
        return *store->record(record.id);
    }

    static QStringList shownLines(const MeetingDetailView& detail)
    {
        QStringList lines;
        if (const TranscriptView* view = detail.transcript()) {
            for (const TranscriptView::Row& row : view->rows())
                lines << row.text;
        }
        return lines;
    }
    static qsizetype saying(const MeetingDetailView& detail, const QString& text)
    {
        qsizetype count = 0;
        for (const QLabel* label : detail.findChildren<QLabel*>())
            count += label->text() == text && label->isVisibleTo(&detail) ? 1 : 0;
        return count;
    }
    [[nodiscard]] std::optional<QList<TranscriptSegment>> inNoteFile(const QString& id) const
    {
        QFile file(store->folder(id) + u"/note.json"_s);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const std::optional<MeetingStore::Record> read = MeetingStore::Record::decode(file.readAll());
        return read ? read->transcript : std::nullopt;
    }

    const QList<TranscriptSegment> earlier{TranscriptSegment::make(Speaker::You, 0.2, u"bom dia a todos"_s),
                                           TranscriptSegment::make(Speaker::Others, 0.6, u"vamos ao orçamento"_s)};
    const QStringList earlierTexts{u"bom dia a todos"_s, u"vamos ao orçamento"_s};
    QTemporaryDir folder;
    LocalBackend backend;
    MemorySecretStore secrets;
    BackendClient client{{backend.baseUrl(), backend.publishableKey(), backend.siteUrl(), {}}, secrets, Clock::system(),
                         QUrl(u"corvane://auth-callback"_s)};
    Credentials credentials{client.auth(), Clock::system(), backend.baseUrl(), backend.publishableKey()};
    CredentialsGateway gateway{credentials, backend.realtimeUrl(), Clock::system()};
    RecordingTranscriber transcriber{gateway};
    FakeSyncEngine sync;
    Defaults defaults{folder.path() + u"/defaults.json"_s};
    ManualClock pageClock;
    FakeLiveNote control;
    std::unique_ptr<MeetingStore> store;
    int asked = 0;
    int stopBefore = 0;
};

TEST_P(RetryTranscriptFails, TheEarlierLinesStayShownWhileItRunsAfterItFailsAndWhenTheNoteOpensAgain)
{
    const MeetingStore::Record record = note();
    NotetakerView view(*store, control, {pageClock, [](const QString&) {}, {}});
    view.resize(1000, 760);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.open(record.id);
    ASSERT_NE(view.detail(), nullptr);
    view.detail()->setTab(NotesTab::Transcript);
    EXPECT_EQ(shownLines(*view.detail()), earlierTexts);

    store->retryTranscript(record);
    ASSERT_TRUE(store->retranscribing().contains(record.id));
    EXPECT_EQ(shownLines(*view.detail()), earlierTexts);
    EXPECT_EQ(saying(*view.detail(), u"Transcribing again…"_s), 1);
    EXPECT_NE(view.detail()->transcriptPane()->findChild<BusySpinner*>(), nullptr);

    ASSERT_TRUE(QTest::qWaitFor([&] { return store->retranscribing().isEmpty(); }, 60000));
    EXPECT_EQ(asked, stopBefore + 1);  // nothing more is asked once a track failed
    ASSERT_EQ(store->transcriptErrors().value(record.id), MeetingStore::transcriptionFailed);
    EXPECT_EQ(inNoteFile(record.id), earlier);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownLines(*view.detail()), earlierTexts);
    EXPECT_EQ(saying(*view.detail(), MeetingStore::transcriptionFailed), 1);
    EXPECT_EQ(saying(*view.detail(), u"Transcribing again…"_s), 0);

    // Back to the list and into the note again: the same lines under the same one message.
    QTest::mouseClick(view.detail()->page()->backButton(), Qt::LeftButton);
    ASSERT_EQ(view.detail(), nullptr);
    view.open(record.id);
    ASSERT_NE(view.detail(), nullptr);
    view.detail()->setTab(NotesTab::Transcript);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownLines(*view.detail()), earlierTexts);
    EXPECT_EQ(saying(*view.detail(), MeetingStore::transcriptionFailed), 1);
}

// Stopped before the microphone's track is sent, and between the two tracks, once the first one was
// transcribed.
INSTANTIATE_TEST_SUITE_P(Backend, RetryTranscriptFails, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("StoppedBeforeTheFirstTrack")
                                                    : std::string("StoppedAfterTheFirstTrack");
                         });

}  // namespace
}  // namespace corvane::test
