// A dictation, an idea and a task kept failed while recognition was away, retried through the real
// local backend's recognition route: with the backend stopped (its port refused) each retry leaves the
// record as it was, failed; once it is back the same retry gives each its text and ends the mark.
#include "backend/Credentials.h"
#include "backend/client/BackendClient.h"
#include "local-backend-ai/SpeechBackend.h"
#include "speech/CredentialsGateway.h"
#include "speech/SpeechClipTranscriber.h"
#include "stores/DictationStore.h"
#include "stores/FakeRecordTitler.h"
#include "stores/IdeaStore.h"
#include "stores/TaskStore.h"
#include "support/Async.h"
#include "support/FakeSyncEngine.h"
#include "support/MemorySecretStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Runs the three real stores against a live local backend, with fakes only for sync, secrets and
// titles. One spoken sentence serves as the clip of each record and as the text a successful retry
// must give.
class FailedTranscriptRetry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT ends SetUp and gtest then skips the test body, so no retry runs without
        // a backend, a session and a clip.
        ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
        const auto signedIn = runToCompletion(client.auth().signIn(SpeechBackend::email(), SpeechBackend::password()));
        ASSERT_TRUE(signedIn.ok()) << signedIn.error().detail.toStdString();
        clip = speech.audio.samples(sentence);
        ASSERT_FALSE(clip.isEmpty()) << speech.audio.error().toStdString();
    }

    // Each store's retry run to its end; the text each record holds afterwards.
    QStringList retryAll(DictationStore& dictations, IdeaStore& ideas, TaskStore& tasks)
    {
        // Takes the first record, so the store must not be empty. With no task returned there is
        // nothing to run and the text stays as stored; otherwise the task runs to its end before
        // the next store starts, so the texts read below are final.
        if (auto retry = dictations.retry(dictations.records().first(), u"voxtralRealtime"_s, u"off"_s))
            runToCompletion(std::move(*retry));
        if (auto retry = ideas.retry(ideas.records().first(), u"off"_s))
            runToCompletion(std::move(*retry));
        if (auto retry = tasks.retry(tasks.records().first(), u"off"_s))
            runToCompletion(std::move(*retry));
        return {dictations.records().first().text, ideas.records().first().text, tasks.records().first().text};
    }

    const QString sentence = SpeechBackend::sentences().at(1);
    SpeechBackend speech;
    QTemporaryDir folder;
    MemorySecretStore secrets;
    // Members are built in declaration order: the client needs the backend's addresses and the
    // secrets, the credentials need the client, the gateway the credentials, the transcriber the
    // gateway. Moving one above what it uses would read an unbuilt member.
    BackendClient client{{speech.backend->baseUrl(), speech.backend->publishableKey(), speech.backend->siteUrl(), {}},
                         secrets, Clock::system(), QUrl(u"corvane://auth-callback"_s)};
    Credentials credentials{client.auth(), Clock::system(), speech.backend->baseUrl(), speech.backend->publishableKey()};
    CredentialsGateway gateway{credentials, speech.backend->realtimeUrl(), Clock::system()};
    SpeechClipTranscriber transcriber{gateway};
    FakeSyncEngine sync;
    FakeRecordTitler titler;
    QByteArray clip;
};

TEST_F(FailedTranscriptRetry, FailsWhileTheBackendIsAwayAndGivesTheTextOnceItIsBack)
{
    const VoiceStoreServices services{sync, transcriber, &titler};
    DictationStore dictations(folder.filePath(u"Dictations"_s), services);
    IdeaStore ideas(folder.filePath(u"Ideas"_s), services);
    TaskStore tasks(folder.filePath(u"Tasks"_s), services);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // 32000 bytes of clip count as one second, so 48000 bytes give 1.5; the decimal divisor keeps
    // the fraction.
    dictations.add(DictationRecord{.id = json::newIdentifier(), .date = now, .text = {}, .asr = u"voxtralRealtime"_s,
                                   .formatter = u"off"_s, .seconds = clip.size() / 32000.0, .app = std::nullopt,
                                   .latencyMs = std::nullopt, .transcriptFailed = true},
                   clip);
    ideas.add(IdeaRecord{.id = json::newIdentifier(), .date = now, .updatedAt = now,
                         .title = IdeaStore::placeholderTitle, .text = {}, .seconds = clip.size() / 32000.0,
                         .transcriptFailed = true},
              clip);
    // Takes only the length and the clip: the store itself fills in the rest of the record,
    // including the failed mark checked below.
    tasks.addUntranscribed(clip.size() / 32000.0, clip);

    // The client and gateway took their addresses at construction and the test signs in only once,
    // so the second pass needs the backend back at the same address.
    ASSERT_TRUE(speech.backend->stop());
    EXPECT_EQ(retryAll(dictations, ideas, tasks), (QStringList{QString(), QString(), QString()}));
    EXPECT_TRUE(dictations.records().first().transcriptFailed);
    EXPECT_TRUE(ideas.records().first().transcriptFailed);
    EXPECT_TRUE(tasks.records().first().transcriptFailed);
    // Requests add up across both passes, so one made here would also upset the count of 2 at the
    // end.
    EXPECT_TRUE(titler.requests.empty());

    ASSERT_TRUE(speech.backend->start()) << speech.backend->errorString().toStdString();
    EXPECT_EQ(retryAll(dictations, ideas, tasks), (QStringList{sentence, sentence, sentence}));
    EXPECT_FALSE(dictations.records().first().transcriptFailed);
    EXPECT_FALSE(ideas.records().first().transcriptFailed);
    EXPECT_FALSE(tasks.records().first().transcriptFailed);
    // Counts requests, not answers: the test body never answers the titler, so a retry must finish
    // without waiting for its title.
    EXPECT_EQ(titler.requests.size(), 2u) << "the idea and the task are titled from their new text";
}

}  // namespace
}  // namespace corvane::test
