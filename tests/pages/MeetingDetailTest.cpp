/*
 * Drives the page of a single meeting note against a real store, mostly through the notes view
 * that opens and closes it. A test opens the store, saves its notes, makes the view and opens a
 * note by id; edits then travel from the page's widgets to the store, its files and the sync
 * reports, while store changes travel back to the open page. Checks that depend on queued work
 * such as painting or a transcription reply come after settle(). Widget pointers belong to the
 * page, so they are good only as long as that page exists.
 */
#include "NotesPageFixture.h"

#include "notetaker/panels/NotesView.h"
#include "notetaker/panels/TranscriptView.h"
#include "pages/PageSupport.h"
#include "speech/LanguageModelStatus.h"
#include "ui/BasicViews.h"
#include "ui/BusySpinner.h"
#include "ui/CorvaneButton.h"
#include "ui/DetailPage.h"
#include "ui/UnderlineTabs.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class MeetingDetailTest : public NotesPageFixture {
protected:
    // Sends one key press per character, so "ab" counts as two separate edits. The cursor goes to
    // the end first, which makes the text append to what is there.
    static void type(QTextEdit* editor, const QString& text)
    {
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, text);
    }
};

TEST_F(MeetingDetailTest, StepsThroughTheListedNotesAndChoosesTheTabByTheSearch)
{
    openStore();
    // Each note matches "orçamento" in a different place: this one only in its transcript, the
    // second only in its summary, the third in both title and transcript. The tab expected after
    // each step follows from that.
    Record first = note(u"2026-01-01-100000"_s, u"Primeira"_s, 1, {{5, u"orçamento aprovado"_s}});
    Record second = note(u"2026-01-01-090000"_s, u"Segunda"_s, 2);
    second.summary = u"## Orçamento\n- revisto"_s;
    Record third = note(u"2026-01-01-080000"_s, u"Orçamento"_s, 3, {{5, u"orçamento"_s}});
    // Saved in the reverse of the order expected from the list, so that order cannot simply be the
    // order of saving.
    for (const Record& record : {third, second, first})
        store->save(record);

    struct Neighbours {
        QStringList ids;
        QString id;
        std::optional<QString> previous;
        std::optional<QString> next;
    };
    const QStringList all{first.id, second.id, third.id};
    // The ends of the list have no neighbour on their outer side. An id that is not listed has
    // none at all, even when, as in the last row, the list holds notes from before and after it.
    const Neighbours cases[] = {
        {all, first.id, std::nullopt, second.id},
        {all, second.id, first.id, third.id},
        {all, third.id, second.id, std::nullopt},
        {{second.id}, second.id, std::nullopt, std::nullopt},
        {{first.id, third.id}, second.id, std::nullopt, std::nullopt},
    };
    for (const Neighbours& test : cases) {
        EXPECT_EQ(page::neighbor(test.ids, test.id, -1), test.previous);
        EXPECT_EQ(page::neighbor(test.ids, test.id, 1), test.next);
        // Built directly, without the notes view, so the buttons depend on the ids passed in here.
        // The callbacks can be empty because no button is pressed.
        MeetingDetailView detail(*store, test.id, test.ids, {}, services(), [](const QString&) {}, [] {});
        EXPECT_EQ(detail.page()->previousButton()->isEnabled(), test.previous.has_value());
        EXPECT_EQ(detail.page()->nextButton()->isEnabled(), test.next.has_value());
    }

    auto view = makeView();
    // The spaces around the word and the missing cedilla must not matter: all three notes are
    // still expected.
    view->setSearch(u"  orcamento "_s);
    ASSERT_EQ(view->filteredIds(), all);
    view->open(first.id);
    ASSERT_NE(view->detail(), nullptr);
    EXPECT_EQ(view->detail()->tab(), NotesTab::Transcript);
    ASSERT_NE(view->detail()->transcript(), nullptr);
    QTest::mouseClick(view->detail()->page()->nextButton(), Qt::LeftButton);
    EXPECT_EQ(view->openID(), second.id);
    EXPECT_EQ(view->detail()->tab(), NotesTab::Summary);
    view->detail()->setTab(NotesTab::Thoughts);
    QTest::mouseClick(view->detail()->page()->nextButton(), Qt::LeftButton);
    EXPECT_EQ(view->detail()->tab(), NotesTab::Thoughts);  // the title hit comes first

    // Without a search, the next note opens on Thoughts although it has a summary and Summary was
    // the tab just shown, so the tab is not carried over from note to note.
    view->setSearch(QString());
    view->open(first.id);
    view->detail()->setTab(NotesTab::Summary);
    QTest::mouseClick(view->detail()->page()->nextButton(), Qt::LeftButton);
    EXPECT_EQ(view->detail()->tab(), NotesTab::Thoughts);  // chosen again for the next note

    view->open(u"2020-01-01-000000"_s);  // unknown: the list comes back
    EXPECT_EQ(view->detail(), nullptr);
    EXPECT_FALSE(view->openID());
    EXPECT_NE(view->list(), nullptr);
}

// Counts the paints of every summary's text area.
class SummaryPaints final : public QObject {
public:
    // Runs on until a test sets it back to zero, which has to happen before each new measurement.
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A text widget's content is painted on its viewport, a child widget, so the parent is
        // what identifies the summary. An object without a parent gives a null cast and is not
        // counted.
        if (event->type() == QEvent::Paint && qobject_cast<MarkdownText*>(watched->parent()))
            ++count;
        // The filter sits on the application object and sees every event, so returning true would
        // keep events from reaching their widgets.
        return false;
    }
};

TEST_F(MeetingDetailTest, ATabTurnedToInAShownNoteIsPaintedOnceAndAKeptSummaryFollowsTheNote)
{
    openStore();
    Record record = note(u"2026-01-01-090000"_s, u"Alfa"_s, 2, {{5, u"bom dia"_s}});
    record.summary = u"## Resumo\n- **Orçamento** aprovado\n- revisar o [cronograma](https://example.com)"_s;
    record.summarizedAt = record.endedAt;
    store->save(record);
    auto view = makeView();
    view->open(record.id);
    ASSERT_EQ(view->detail()->tab(), NotesTab::Thoughts);
    // Lets the page's first paints pass before counting starts, so that the count covers the tab
    // change alone.
    settle();
    SummaryPaints paints;
    QCoreApplication::instance()->installEventFilter(&paints);
    view->detail()->setTab(NotesTab::Summary);
    settle();
    QCoreApplication::instance()->removeEventFilter(&paints);
    ASSERT_NE(view->detail()->summary(), nullptr);
    MarkdownText* text = view->detail()->summary()->markdown();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    // A widget with no height can still report itself visible, so the height is checked as well.
    EXPECT_GT(text->height(), 0);
    // Zero would mean that the summary was never drawn, two that it was drawn and then drawn
    // again.
    EXPECT_EQ(paints.count, 1);

    // Turned back to, the summary is the one already laid out; changed meanwhile, it shows the change.
    view->detail()->setTab(NotesTab::Thoughts);
    settle();
    // summary() answers only while its tab is shown. The widget itself lives on hidden, which is
    // why the old pointer can still be asked on the next line.
    EXPECT_EQ(view->detail()->summary(), nullptr);
    EXPECT_FALSE(text->isVisible());
    record.summary = u"## Resumo\n- prazo mantido"_s;
    // Saved under the same id while the summary is out of sight, so the kept widget is out of date
    // until the tab is turned to again.
    store->save(record);
    settle();
    paints.count = 0;
    QCoreApplication::instance()->installEventFilter(&paints);
    view->detail()->setTab(NotesTab::Summary);
    settle();
    QCoreApplication::instance()->removeEventFilter(&paints);
    ASSERT_NE(view->detail()->summary(), nullptr);
    ASSERT_NE(view->detail()->summary()->markdown(), nullptr);
    EXPECT_TRUE(view->detail()->summary()->markdown()->isVisible());
    // The bullet and the tab are characters of the document itself, while the heading and list
    // marks of the Markdown are gone.
    EXPECT_EQ(view->detail()->summary()->markdown()->document()->toPlainText(), u"Resumo\n\u2022\tprazo mantido"_s);
    EXPECT_EQ(paints.count, 1);
    // Two changes with no settle() between them: the quick return must not bring back the earlier
    // summary.
    view->detail()->setTab(NotesTab::Thoughts);
    view->detail()->setTab(NotesTab::Summary);
    settle();
    EXPECT_EQ(view->detail()->summary()->markdown()->document()->toPlainText(), u"Resumo\n\u2022\tprazo mantido"_s);
}

TEST_F(MeetingDetailTest, EveryKeystrokeSavesAndOnlyAnEndedNoteReachesSync)
{
    Record unfinished = note(u"2026-01-01-080000"_s, u"Caiu"_s, 3);
    unfinished.endedAt.reset();
    // Put in place before the store opens and never passed to save(), so the store has to come
    // upon this note without an end by itself.
    leave(unfinished);
    openStore();
    const Record ended = note(u"2026-01-01-090000"_s, u"Alfa"_s, 2);
    store->save(ended);
    auto view = makeView();

    for (const auto& [id, reported] : {std::pair(ended.id, true), std::pair(unfinished.id, false)}) {
        // Saving or an earlier pass may have left reports behind; the count below must cover this
        // pass only.
        sync.reports.clear();
        view->open(id);
        ASSERT_NE(view->detail(), nullptr);
        // Empty thoughts show the notes panel's placeholder until the first keystroke.
        QLabel* placeholder = view->detail()->thoughts()->placeholder();
        ASSERT_NE(placeholder, nullptr);
        EXPECT_EQ(placeholder->text(), NotesView::thoughtsPlaceholderText);
        // No summary is promised while no language model is set up; the text follows the status.
        LanguageModelStatus::shared().setMissing(true);
        EXPECT_EQ(placeholder->text(), u"Write your notes here."_s);
        // The status is shared by the whole process, so it must be set back or the next pass and
        // later tests would start with the model missing.
        LanguageModelStatus::shared().setMissing(false);
        EXPECT_EQ(placeholder->text(), NotesView::thoughtsPlaceholderText);
        EXPECT_TRUE(placeholder->isVisibleTo(view->detail()));
        type(view->detail()->thoughts()->editor(), u"ab"_s);
        EXPECT_FALSE(placeholder->isVisibleTo(view->detail()));
        // Read straight after typing, with no settle(): both the store's record and the file on
        // disk must be up to date once the keystroke returns.
        EXPECT_EQ(store->record(id)->notes, u"ab"_s);
        EXPECT_EQ(Record::decode(contents(notePath(id)))->notes, u"ab"_s);
        EXPECT_EQ(sync.reportedIds(SyncKind::Note).size(), reported ? 2 : 0);  // one per keystroke
        QLineEdit* title = view->detail()->page()->titleField();
        title->setFocus();
        // With everything selected, a single Backspace empties the title in one edit.
        title->selectAll();
        QTest::keyClick(title, Qt::Key_Backspace);
        // The cleared title is stored as an empty string; "New note" is only the field's
        // placeholder and never gets into the file.
        EXPECT_EQ(Record::decode(contents(notePath(id)))->title, QString());
        EXPECT_EQ(view->detail()->page()->titleField()->placeholderText(), u"New note"_s);
        view->close();
    }
}

TEST_F(MeetingDetailTest, AnEditAfterTheNoteWasDeletedWritesNothing)
{
    openStore();
    const Record here = note(u"2026-01-01-090000"_s, u"Alfa"_s, 2);
    const Record remote = note(u"2026-01-01-080000"_s, u"Beta"_s, 3);
    store->save(here);
    store->save(remote);
    auto view = makeView();

    // The two ways a note can vanish under an open page: deleted here, or removed by a remote
    // change that carries no record.
    const std::function<void()> deletions[] = {
        [&] { store->deleteNotes({here.id}); },
        [&] { store->applyRemote(remote.id, std::nullopt); },
    };
    const QString ids[] = {here.id, remote.id};
    for (int index = 0; index < 2; ++index) {
        view->open(ids[index]);
        // The page and its fields are fetched before the deletion, because afterwards the view no
        // longer hands out a page. No settle() may come between the deletion and the late edits,
        // or these pointers could outlive their widgets.
        MeetingDetailView* detail = view->detail();
        ASSERT_NE(detail, nullptr);
        QTextEdit* editor = detail->thoughts()->editor();
        QLineEdit* title = detail->page()->titleField();
        deletions[index]();
        EXPECT_EQ(view->detail(), nullptr);  // the page closed itself
        EXPECT_FALSE(view->openID());
        // The deletion may report to sync itself, so the list is emptied to leave only what the
        // late edits would add.
        sync.reports.clear();
        // The discarded page may still take a keystroke before it goes.
        editor->insertPlainText(u"late"_s);
        title->setText(u"late"_s);
        // QLineEdit::setText() does not emit textEdited, which stands for typing by the user, so
        // the page's own signal is emitted by hand to act out a typed title.
        Q_EMIT detail->page()->titleEdited(u"late"_s);
        // A late edit must not bring the note back, neither in the store nor as a file nor as a
        // report.
        EXPECT_FALSE(store->record(ids[index]));
        EXPECT_FALSE(QFile::exists(notePath(ids[index])));
        EXPECT_TRUE(sync.reports.empty());
        settle();
    }
}

TEST_F(MeetingDetailTest, SubtitleAndTranscriptTabFollowTheStore)
{
    openStore();
    struct Subtitle {
        double duration;
        bool ended;
        QString ending;
    };
    // Seconds are rounded before the unit is chosen, so 59.6 becomes 60 and reads "1 min". 3725 is
    // 1 h 2 min 5 s, and the odd seconds are dropped. Below a minute the seconds are shown, and a
    // note without an end is called interrupted.
    const Subtitle subtitles[] = {
        {59.6, true, u" · 1 min"_s},
        {3725, true, u" · 1 h 2 min"_s},
        {42, false, u" · 42 s · interrupted"_s},
    };
    for (const Subtitle& test : subtitles) {
        Record record = note(u"2026-01-01-090000"_s, u"Alfa"_s, 2);
        record.duration = test.duration;
        if (!test.ended)
            record.endedAt.reset();
        const QString text = MeetingDetailView::subtitle(*store, record);
        EXPECT_EQ(text, page::dateAndTime(record.startedAt) + test.ending);
    }

    // One note is given no lines and the other an explicitly empty list; both must show the same
    // "No transcript" text and no transcript view.
    const Record empty = note(u"2026-01-01-080000"_s, u"Vazia"_s, 3);
    Record none = note(u"2026-01-01-070000"_s, u"Sem"_s, 4);
    none.transcript = QList<TranscriptSegment>{};
    for (const Record& record : {empty, none}) {
        store->save(record);
        MeetingDetailView detail(*store, record.id, {}, {}, services(), [](const QString&) {}, [] {});
        detail.setTab(NotesTab::Transcript);
        EXPECT_EQ(detail.transcript(), nullptr);
        EXPECT_TRUE(labelTexts(detail.transcriptPane()).contains(u"No transcript"_s));
    }

    Record spoken = note(u"2026-01-01-060000"_s, u"Falada"_s, 5, {{3, u"bom dia"_s}});
    store->save(spoken);
    // Gives the note a recording on disk for the retry below. The file can stay empty because the
    // test supplies the transcription's answer itself.
    QDir().mkpath(notesRoot() + u'/' + spoken.id);
    QFile(notesRoot() + u'/' + spoken.id + u"/mic.wav"_s).open(QIODevice::WriteOnly);
    auto view = makeView();
    view->open(spoken.id);
    // Fetched once and used through the retry and its failure, so the open page has to be updated
    // in place, not replaced by a new one.
    MeetingDetailView* detail = view->detail();
    detail->setTab(NotesTab::Transcript);
    ASSERT_NE(detail->transcript(), nullptr);
    EXPECT_EQ(detail->transcript()->rows().size(), 1);

    store->retryTranscript(*store->record(spoken.id));
    // Checked without settle(), so the page must show the retry by the time retryTranscript()
    // returns.
    EXPECT_TRUE(detail->page()->subtitleLabel()->text().endsWith(u" · transcribing again…"_s));
    // The spinner above the earlier lines, which stay while the retry runs.
    ASSERT_NE(detail->transcript(), nullptr);
    EXPECT_EQ(detail->transcript()->rows().size(), 1);
    EXPECT_EQ(labelTexts(detail->transcriptPane()).count(u"Transcribing again…"_s), 1);
    EXPECT_NE(detail->transcriptPane()->findChild<BusySpinner*>(), nullptr);

    // Answers the waiting request with a network error; settle() then lets the failure reach the
    // page.
    transcriptionReplies.front().set(Error{ErrorCode::Network, u"offline"_s});
    settle();
    EXPECT_FALSE(detail->page()->subtitleLabel()->text().contains(u"transcribing"_s));
    const QStringList texts = labelTexts(detail->transcriptPane());
    // The pane shows the store's general failure text exactly once; on a mismatch, all its labels
    // are printed.
    EXPECT_EQ(texts.count(MeetingStore::transcriptionFailed), 1) << texts.join(u'|').toStdString();
    EXPECT_EQ(detail->transcriptPane()->findChild<BusySpinner*>(), nullptr);
    auto* error = detail->transcriptPane()->findChild<ThemedLabel*>(u"transcriptError"_s);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->palette().color(QPalette::WindowText).red(), 255);
    // The failure is said above the lines the note still has.
    ASSERT_NE(detail->transcript(), nullptr);
    EXPECT_EQ(detail->transcript()->rows().size(), 1);
    // The two widgets may have different parents, so both positions are mapped to the page before
    // they are compared: the bottom edge of the error must not lie below the top of the
    // transcript.
    const int errorBottom = error->mapTo(detail, QPoint(0, error->height())).y();
    EXPECT_LE(errorBottom, detail->transcript()->mapTo(detail, QPoint(0, 0)).y());
}

}  // namespace
