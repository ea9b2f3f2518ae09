// The notes pages over a real store and the real sync engine against the local backend, whose chat
// route forwards to a scripted endpoint of this test that answers a Markdown summary: an ended note
// reaches the account, "Generate summary" shows the rendered summary, the row's copy link puts the
// share address on the clipboard, and a deletion from a second computer closes the open note without
// writing it back.
#include "NotesBackendFixture.h"

#include "pages/NotetakerView.h"
#include "pages/PageSupport.h"
#include "ui/CorvaneButton.h"
#include "ui/ListPage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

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
