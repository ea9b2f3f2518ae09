// The notes pages over a real store and the real sync engine against the local backend, whose chat
// route forwards to a scripted endpoint of this test that answers a Markdown summary: an ended note
// reaches the account, "Generate summary" shows the rendered summary, the row's copy link puts the
// share address on the clipboard, and a deletion from a second computer closes the open note without
// writing it back.
#include "sync/BackendFixture.h"

#include "backend/Credentials.h"
#include "backend/SyncChangePace.h"
#include "foundation/Defaults.h"
#include "notetaker/FakeLiveNote.h"
#include "notetaker/MeetingStore.h"
#include "pages/NotetakerView.h"
#include "pages/PageSupport.h"
#include "speech/CredentialsGateway.h"
#include "speech/Summarizer.h"
#include "support/ScriptedServer.h"
#include "ui/CorvaneButton.h"
#include "ui/ListPage.h"
#include "ui/Motion.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

const QString markdownSummary = u"## Decisões\n- **Orçamento** aprovado\n- Revisar o [cronograma](https://a.example)"_s;

// The chat endpoint, made before the backend that forwards to it.
struct ChatSetup {
    QTemporaryDir folder;
    ScriptedServer chat{Clock::system()};

    ChatSetup()
    {
        const QByteArray body = QJsonDocument(QJsonObject{
            {u"choices"_s, QJsonArray{QJsonObject{{u"message"_s, QJsonObject{{u"role"_s, u"assistant"_s},
                                                                             {u"content"_s, markdownSummary}}}}}}}).toJson();
        chat.script("/v1/chat/completions", {200, body});
    }

    [[nodiscard]] LocalBackend::Options options() const
    {
        const QString key = folder.path() + u"/chat-key"_s;
        QFile file(key);
        if (file.open(QIODevice::WriteOnly))
            file.write("sk-local-test\n");
        return {false, {u"--chat-url"_s, chat.url().toString() + u"/v1/chat/completions"_s, u"--chat-key-file"_s, key}};
    }
};

class NotesAgainstBackend : protected ChatSetup, public BackendFixture {
protected:
    NotesAgainstBackend() : BackendFixture(ChatSetup::options()) {}

    void SetUp() override
    {
        Motion::setEnabled(false);
        BackendFixture::SetUp();
        if (HasFatalFailure())
            return;
        sync.reset();  // each computer brings its own engine
        credentials = std::make_unique<Credentials>(client.auth(), Clock::system(), backend.baseUrl(),
                                                    backend.publishableKey());
        gateway = std::make_unique<CredentialsGateway>(*credentials, backend.realtimeUrl(), gatewayClock);
        summarizer = std::make_unique<Summarizer>(*gateway);
        hereEngine = std::make_unique<Sync>(recording, clock, root.path() + u"/here/sync.json"_s);
        here = makeStore(*hereEngine, hereDefaults, u"/here/Meetings"_s);
        hereEngine->registerSource(*here);
        thereEngine = std::make_unique<Sync>(otherRecording, clock, root.path() + u"/there/sync.json"_s);
        there = makeStore(*thereEngine, thereDefaults, u"/there/Meetings"_s);
        thereEngine->registerSource(*there);
        for (Sync* engine : {hereEngine.get(), thereEngine.get()}) {
            runToCompletion(engine->start(user));
            idle(*engine);
        }
    }

    void TearDown() override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        hereEngine.reset();
        thereEngine.reset();
        Motion::setEnabled(true);
    }

    std::unique_ptr<MeetingStore> makeStore(Sync& engine, Defaults& defaults, const QString& folder)
    {
        MeetingStore::Services services{engine, defaults, nullptr, nullptr, {}, {}, {}};
        services.summarize = [this](SummaryInput note) { return summarizer->summarizeNote(std::move(note)); };
        services.link = [&engine](SyncKind kind, QString id) { return engine.link(kind, std::move(id)); };
        return std::make_unique<MeetingStore>(services, root.path() + folder);
    }

    // Nothing queued or pushing; a note changed again after its push goes once it was quiet a moment.
    void idle(Sync& engine)
    {
        QCoreApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                if (engine.pending() > 0 && !engine.isSyncing())
                    clock.advance(SyncChangePace::quietTime);
                return !engine.isSyncing() && engine.pending() == 0;
            },
            30000));
        QCoreApplication::processEvents();
    }

    std::unique_ptr<Credentials> credentials;
    ManualClock gatewayClock;
    std::unique_ptr<CredentialsGateway> gateway;
    std::unique_ptr<Summarizer> summarizer;
    Defaults hereDefaults{root.path() + u"/here.json"_s};
    Defaults thereDefaults{root.path() + u"/there.json"_s};
    RecordingRemote otherRecording{remote};
    std::unique_ptr<Sync> hereEngine;
    std::unique_ptr<Sync> thereEngine;
    std::unique_ptr<MeetingStore> here;
    std::unique_ptr<MeetingStore> there;
    FakeLiveNote control;
    ManualClock pageClock;
};

TEST_F(NotesAgainstBackend, SummarizesCopiesTheLinkAndClosesANoteDeletedElsewhere)
{
    MeetingStore::Record note = here->newRecord(MeetingStore::newNoteTitle, u"Meet"_s, u"browser"_s);
    note.title = u"Revisão do orçamento"_s;
    note.notes = u"Aprovar o orçamento e rever o cronograma"_s;
    note.endedAt = QDateTime::currentDateTimeUtc();
    note.duration = 600;
    here->save(note);
    idle(*hereEngine);
    ASSERT_TRUE(rows().contains(u"note/"_s + note.id));

    NotetakerView view(*here, control, {pageClock, page::copyPlainText, {}});
    view.resize(1000, 800);
    view.show();
    auto* listed = qobject_cast<DayGroups*>(view.content());
    ASSERT_NE(listed, nullptr);
    listed->ensureBuilt(listed->itemCount());

    // The row's copy link: the account's share address (as this engine gives it), on the clipboard.
    MeetingRow* row = view.row(note.id);
    ASSERT_NE(row, nullptr);
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(row->linkButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->linkCopied(); }, 20000));
    const QUrl link(QGuiApplication::clipboard()->text());
    EXPECT_TRUE(link.path().startsWith(u"/s/"_s)) << link.toString().toStdString();

    // "Generate summary" asks the language model through the backend and shows the rendered summary.
    view.open(note.id);
    MeetingDetailView* detail = view.detail();
    ASSERT_NE(detail, nullptr);
    detail->setTab(NotesTab::Summary);
    ASSERT_NE(detail->summary()->generateButton(), nullptr);
    QTest::mouseClick(detail->summary()->generateButton(), Qt::LeftButton);
    EXPECT_EQ(detail->summary()->state(), SummaryTab::State::Summarizing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return detail->summary()->state() == SummaryTab::State::Summary; }, 30000))
        << "summary error: " << here->summaryErrors().value(note.id).toStdString();
    EXPECT_EQ(here->record(note.id)->summary, markdownSummary);
    EXPECT_EQ(detail->summary()->markdown()->document()->toPlainText(),
              u"Decisões\n\u2022\tOrçamento aprovado\n\u2022\tRevisar o cronograma"_s);
    ASSERT_FALSE(chat.requests().isEmpty());
    EXPECT_TRUE(chat.requests().last().body.contains("Aprovar o or"));
    idle(*hereEngine);

    // The second computer receives the note and deletes it; the open page here closes and writes nothing.
    runToCompletion(thereEngine->refresh());
    idle(*thereEngine);
    ASSERT_TRUE(there->record(note.id));
    there->deleteNotes({note.id});
    idle(*thereEngine);
    detail->setTab(NotesTab::Thoughts);
    runToCompletion(hereEngine->refresh());
    idle(*hereEngine);
    ASSERT_FALSE(here->record(note.id));
    EXPECT_EQ(view.detail(), nullptr);
    EXPECT_FALSE(view.openID());
    idle(*hereEngine);
    EXPECT_FALSE(QFile::exists(here->root() + u'/' + note.id + u"/note.json"_s));
    EXPECT_TRUE(rows().value(u"note/"_s + note.id).value(u"deleted"_s).toBool());
}

}  // namespace
}  // namespace corvane::test
