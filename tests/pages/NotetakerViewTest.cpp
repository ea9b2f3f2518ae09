/*
 * Checks the notes list through NotetakerView: searching and previews, grouping by day, selection,
 * deletion, the main button, copy links and the row menu. Most tests save notes in the fixture's
 * store, make a view, drive it with mouse clicks or setSearch(), and read back the rows, the ids
 * shown or the store. A click whose work is finished asynchronously is followed by settle() before
 * the result is read, and the copied mark's time runs on the manual clock. The first test calls
 * searchHit() directly, without store or view.
 */
#include "NotesPageFixture.h"

#include "pages/MeetingActions.h"
#include "pages/PageSupport.h"
#include "ui/BasicViews.h"
#include "ui/Confirmation.h"
#include "ui/DetailPage.h"
#include "ui/ListPage.h"
#include "ui/SelectionControls.h"

#include <QLabel>
#include <QMenu>
#include <QTest>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class NotetakerViewTest : public NotesPageFixture {
protected:
    // Building the rows first matters, because a section label that isn't built yet can't be found
    // as a child.
    static QStringList groupTitles(const NotetakerView& view)
    {
        QStringList titles;
        if (auto* rows = qobject_cast<DayGroups*>(view.content())) {
            rows->ensureBuilt(rows->itemCount());
            for (const SectionLabel* label : rows->findChildren<SectionLabel*>())
                titles << label->text();
        }
        return titles;
    }
    // Tells three outcomes apart in one string: no hit, a hit without a preview (as for a title),
    // and a hit with its preview text.
    static QString hitText(const std::optional<SearchHit>& hit, const SearchQuery& query)
    {
        if (!hit)
            return u"none"_s;
        const std::optional<StyledText> shown = hit->preview(query);
        return shown ? shown->text : u"(no preview)"_s;
    }
};

TEST_F(NotetakerViewTest, SearchHitTakesTitleThenThoughtsThenFirstTranscriptLineThenSummary)
{
    Record record = note(u"2026-03-02-090000"_s, u"Reunião de orçamento"_s, 10,
                         {{12, u"vamos falar do cronograma"_s}, {3725.4, u"o cronograma atrasou"_s}});
    record.notes = u"Lembrar do contrato"_s;
    // "Contrato" stands here and in the thoughts, so the query shows which field wins. The
    // expected preview drops the Markdown marks and joins the lines with a middle dot.
    record.summary = u"## Decisões\n- **Contrato** assinado\n- Café às sextas"_s;

    struct Case {
        QString query;
        std::optional<SearchHit::Field> field;
        std::optional<double> time;
        QString preview;
    };
    // "cronograma" is in both transcript lines and must give the earlier one, at 12 seconds.
    // "atrasou" is in the second alone: 3725.4 seconds is 3600 + 2 * 60 + 5.4, shown as 1:02:05.
    // "ORCAMENTO" and "cafe" also check that case and accents don't count.
    const Case cases[] = {
        {u"ORCAMENTO"_s, SearchHit::Field::Title, std::nullopt, u"(no preview)"_s},
        {u"contrato"_s, SearchHit::Field::Thoughts, std::nullopt, u"My thoughts  Lembrar do contrato"_s},
        {u"cronograma"_s, SearchHit::Field::Transcript, 12.0, u"Transcript 0:12  vamos falar do cronograma"_s},
        {u"atrasou"_s, SearchHit::Field::Transcript, 3725.4, u"Transcript 1:02:05  o cronograma atrasou"_s},
        {u"cafe"_s, SearchHit::Field::Summary, std::nullopt,
         u"Summary  Decisões · Contrato assinado · Café às sextas"_s},
        {QString(), std::nullopt, std::nullopt, u"none"_s},
        {u"inexistente"_s, std::nullopt, std::nullopt, u"none"_s},
    };
    for (const Case& test : cases) {
        const SearchQuery query{test.query};
        const std::optional<SearchHit> hit = searchHit(record, query);
        // The missing hit is mapped to an empty optional, so one comparison covers both the hits
        // and the queries that find nothing.
        EXPECT_EQ(hit ? std::optional(hit->field) : std::nullopt, test.field) << test.query.toStdString();
        EXPECT_EQ(hit ? hit->time : std::nullopt, test.time) << test.query.toStdString();
        EXPECT_EQ(hitText(hit, query), test.preview) << test.query.toStdString();
    }
    // The matches are highlighted in the preview, the label is not.
    const std::optional<StyledText> shown = searchHit(record, SearchQuery{u"atrasou"_s})->preview({u"atrasou"_s});
    ASSERT_TRUE(shown);
    // One span is the label in front and the other the single match. The second is checked by
    // cutting its range out of the text, which fails if the offsets don't count the label.
    ASSERT_EQ(shown->spans.size(), 2);
    EXPECT_EQ(shown->spans.at(0).role, StyledText::Role::Prefix);
    EXPECT_EQ(shown->text.mid(shown->spans.at(1).range.start, shown->spans.at(1).range.length), u"atrasou"_s);
}

TEST_F(NotetakerViewTest, ListSearchesGroupsByDayAndShowsNoNotesEvenWhileSearching)
{
    openStore();
    {
        auto empty = makeView();
        // With no notes at all, a search that finds nothing still shows the empty state and not
        // the "no matches" view.
        for (const QString& search : {QString(), u"abc"_s}) {
            empty->setSearch(search);
            EXPECT_NE(qobject_cast<EmptyState*>(empty->content()), nullptr) << search.toStdString();
        }
        EXPECT_TRUE(empty->list()->findChild<IntroCard*>());
    }
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 sinceMidnight = now.time().msecsSinceStartOfDay() / 60000;
    // Two today (when the day is old enough to hold two minutes), one yesterday.
    const Record older = note(u"2026-01-01-080000"_s, u"Planejamento"_s, std::min<qint64>(sinceMidnight, 1));
    const Record newer = note(u"2026-01-01-090000"_s, u"Revisão"_s, 0, {{65, u"planejamento do trimestre"_s}});
    // One hour before midnight at any time of day: at 09:30, 570 + 60 = 630 minutes ago is 23:00
    // yesterday.
    const Record yesterday = note(u"2025-12-31-090000"_s, u"Retro"_s, sinceMidnight + 60);
    // Saved out of order, so the newest-first list below can't come from the order of saving.
    for (const Record& record : {yesterday, older, newer})
        store->save(record);
    auto view = makeView();
    EXPECT_EQ(view->filteredIds(), (QStringList{newer.id, older.id, yesterday.id}));
    if (sinceMidnight >= 1)
        EXPECT_EQ(groupTitles(*view).join(u'|').toLower(), u"today|yesterday"_s);

    // The older note matches by its title and the newer one by its transcript, so the two kinds of
    // hit are checked in one search.
    view->setSearch(u"PLANEJAMENTO"_s);
    EXPECT_EQ(view->filteredIds(), (QStringList{newer.id, older.id}));
    EXPECT_EQ(preview(*view, older.id), QString());  // a title hit has no preview
    EXPECT_EQ(preview(*view, newer.id), u"Transcript 1:05  planejamento do trimestre"_s);

    // Spaces alone count as no search: the three notes come back and no row keeps a preview.
    view->setSearch(u"   "_s);
    EXPECT_EQ(view->filteredIds().size(), 3);
    for (const Record& record : {older, yesterday, newer})
        EXPECT_EQ(preview(*view, record.id), QString());

    view->setSearch(u" xyz "_s);
    auto* none = qobject_cast<NoMatches*>(view->content());
    ASSERT_NE(none, nullptr);
    // The message gets the text as typed, spaces included, although the matching ignores the
    // spaces around it.
    EXPECT_EQ(none->text(), NoMatches::text(u"notes"_s, u" xyz "_s));

    // A change of one note is searched at once, the others from their kept texts.
    Record renamed = *store->record(yesterday.id);
    renamed.title = u"Xyz retro"_s;
    store->save(renamed);
    // No setSearch() comes between the save and this check: the open list has to follow the store
    // by itself. "Xyz retro" matches " xyz " only because the outer spaces are dropped.
    EXPECT_EQ(view->filteredIds(), QStringList{yesterday.id});
}

TEST_F(NotetakerViewTest, TheRecordingNoteCannotBeSelectedLinkedOrDeleted)
{
    openStore();
    const Record running = note(u"2026-01-01-100000"_s, u"Agora"_s, 1);
    const Record a = note(u"2026-01-01-090000"_s, u"Alfa"_s, 2);
    const Record b = note(u"2026-01-01-080000"_s, u"Beta"_s, 3);
    for (const Record& record : {running, a, b})
        store->save(record);
    // Set before the view is made, so the row is built as the recording one from the start.
    control.runningID = running.id;
    auto view = makeView();

    MeetingRow* recording = builtRow(*view, running.id);
    ASSERT_NE(recording, nullptr);
    ASSERT_NE(recording->recordingMark(), nullptr);
    EXPECT_EQ(recording->recordingMark()->toolTip(), u"Recording now"_s);
    EXPECT_EQ(recording->linkButton(), nullptr);
    EXPECT_EQ(recording->row()->box(), nullptr);
    // Square brackets mark a disabled item and "-" a separator. Delete is missing altogether, not
    // just disabled.
    EXPECT_EQ(menuItems(recording->row()->menu()),
              (QStringList{u"Copy link"_s, u"Edit"_s, u"-"_s, u"[Retry transcript]"_s, u"[Summarize]"_s}));
    MeetingRow* other = builtRow(*view, a.id);
    EXPECT_EQ(other->recordingMark(), nullptr);
    EXPECT_NE(other->linkButton(), nullptr);
    EXPECT_NE(other->row()->box(), nullptr);
    EXPECT_EQ(menuItems(other->row()->menu()).last(), u"Delete"_s);

    // "Select all" takes the notes the search shows, never the recording one.
    QTest::mouseClick(other->row(), Qt::LeftButton);  // not selecting yet: opens
    ASSERT_TRUE(view->openID());
    view->close();
    // Ticking a checkbox begins a selection and brings up the bar. From then until it is
    // cancelled, selectionBar() isn't null.
    builtRow(*view, a.id)->row()->box()->click();
    ASSERT_NE(view->selectionBar(), nullptr);
    view->setSearch(u"alfa"_s);
    // This search also matches the recording note, "Agora", so Select all has a note it must leave
    // out.
    view->setSearch(u"a"_s);  // Agora, Alfa, Beta
    EXPECT_FALSE(view->selectionBar()->selectAllButton()->isHidden());
    QTest::mouseClick(view->selectionBar()->selectAllButton(), Qt::LeftButton);
    EXPECT_EQ(view->selection(), (QSet<QString>{a.id, b.id}));
    EXPECT_TRUE(view->selectionBar()->selectAllButton()->isHidden());  // count == total: the recording note is not counted
    // Alfa is selected but not listed under this search. Cancel has to end the whole selection,
    // not just the part in view.
    view->setSearch(u"beta"_s);
    QTest::mouseClick(view->selectionBar()->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(view->selectionBar(), nullptr);
    builtRow(*view, b.id)->row()->box()->click();
    // One note is selected and the search shows one, so there is nothing left to select, even
    // though Alfa exists outside the search.
    EXPECT_TRUE(view->selectionBar()->selectAllButton()->isHidden());
    // Clearing the search brings Alfa back into the list, and Select all must now add it to the
    // Beta already ticked.
    view->setSearch(QString());
    QTest::mouseClick(view->selectionBar()->selectAllButton(), Qt::LeftButton);
    EXPECT_EQ(view->selection(), (QSet<QString>{a.id, b.id}));

    // A delete by any other way drops the note from the selection; the bar's delete empties it.
    store->deleteNotes({b.id});
    // The store is changed behind the view's back; if the selection kept Beta's id, the bar would
    // count a note that is gone.
    EXPECT_EQ(view->selection(), QSet<QString>{a.id});
    QTest::mouseClick(view->selectionBar()->actionButton(), Qt::LeftButton);
    // The bar's button only asks. The notes are deleted after the confirmation is answered with
    // true.
    QWidget* box = Confirmation::pending(view->selectionBar());
    ASSERT_NE(box, nullptr);
    Confirmation::answer(box, true);
    settle();
    EXPECT_TRUE(view->selection().isEmpty());
    EXPECT_EQ(view->selectionBar(), nullptr);
    EXPECT_FALSE(store->record(a.id));
    EXPECT_FALSE(QFile::exists(notePath(a.id)));
    EXPECT_TRUE(store->record(running.id));
}

TEST_F(NotetakerViewTest, DeleteConfirmationQuotesTheTitle)
{
    openStore();
    for (const auto& [title, expected] :
         {std::pair(u"Alfa"_s, u"Delete \u201CAlfa\u201D?"_s), std::pair(QString(), u"Delete \u201C\u201D?"_s)}) {
        // Both rounds use the same id, which works because the first round deletes its note before
        // the second is saved.
        const Record record = note(u"2026-01-01-090000"_s, title, 2);
        store->save(record);
        bool after = false;
        // The callback stands for what a page does after a deletion. It must have run by the time
        // perform() returns, as nothing is settled in between.
        const DeleteAction action = deleteAction(*store, record, [&after] { after = true; });
        EXPECT_EQ(action.title, expected);
        EXPECT_EQ(action.message, u"The note and its audio are deleted. This can't be undone."_s);
        action.perform();
        EXPECT_TRUE(after);
        EXPECT_FALSE(store->record(record.id));
    }
}

TEST_F(NotetakerViewTest, PrimaryButtonStartsOrShowsOnce)
{
    openStore();
    auto view = makeView();
    EXPECT_EQ(view->mainButton()->text(), u"New note"_s);
    QTest::mouseClick(view->mainButton(), Qt::LeftButton);
    EXPECT_EQ(control.calls, QStringList{u"startOrShow"_s});
    // The label follows the state of the notetaker without a click or a new view, paused counting
    // the same as recording.
    for (const auto state : {LiveNoteControl::State::Recording, LiveNoteControl::State::Paused}) {
        control.setState(state);
        EXPECT_EQ(view->mainButton()->text(), u"Show notes"_s);
    }
    // Emptied so that the next comparison proves this click made exactly one call. The call is the
    // same as when idle; starting or showing is left to the control.
    control.calls.clear();
    QTest::mouseClick(view->mainButton(), Qt::LeftButton);
    EXPECT_EQ(control.calls, QStringList{u"startOrShow"_s});
    control.setState(LiveNoteControl::State::Idle);
    EXPECT_EQ(view->mainButton()->text(), u"New note"_s);
}

TEST_F(NotetakerViewTest, RowCopyLinkShowsTheCheckmarkOnlyOnSuccess)
{
    openStore();
    const Record ended = note(u"2026-01-01-090000"_s, u"Alfa"_s, 2);
    store->save(ended);
    Record unfinished = note(u"2026-01-01-080000"_s, u"Caiu"_s, 3);
    // A note without an end is one whose recording was cut off. It is written straight to disk,
    // since the store open at this point shouldn't know it.
    unfinished.endedAt.reset();
    leave(unfinished);
    openStore();  // lists the note an earlier run left unfinished
    auto view = makeView();
    ASSERT_EQ(view->filteredIds(), (QStringList{ended.id, unfinished.id}));

    // Without an end the store gives false: nothing changes.
    MeetingRow* row = builtRow(*view, unfinished.id);
    // The button is enabled even though the link can't be given, so the refusal has to show in the
    // result: no checkmark.
    ASSERT_TRUE(row->linkButton()->isEnabled());
    QTest::mouseClick(row->linkButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(row->linkCopied());
    EXPECT_EQ(row->linkButton()->symbol(), u"link"_s);

    sync.shareLink = QUrl(u"https://corvane.example/n/abc"_s);
    // The link is set before the click because the fake engine is asked when the button is
    // pressed.
    row = builtRow(*view, ended.id);
    QTest::mouseClick(row->linkButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(row->linkCopied());
    EXPECT_EQ(row->linkButton()->symbol(), u"checkmark"_s);
    EXPECT_EQ(row->linkButton()->toolTip(), u"Link copied"_s);
    EXPECT_EQ(row->row()->clusterOpacity(), 1.0);  // kept visible without the pointer
    // 1499 ms still shows the checkmark and one more ends it, which pins the duration at exactly
    // 1500 ms. The clock is the manual one, so no real time passes.
    clock.advance(1499ms);
    EXPECT_TRUE(row->linkCopied());
    clock.advance(1ms);
    EXPECT_FALSE(row->linkCopied());
    EXPECT_EQ(row->linkButton()->symbol(), u"link"_s);

    // Now the note has ended and the engine has no link to give. The failure must leave the button
    // without a mark.
    sync.shareLink.reset();  // the link can't be made
    QTest::mouseClick(row->linkButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(row->linkCopied());
}

// A search gives the rows it keeps other notes: each shows and acts on its new note only.
TEST_F(NotetakerViewTest, ARowGivenAnotherNoteByASearchShowsAndActsOnThatNote)
{
    openStore();
    const Record a = note(u"2026-01-01-090000"_s, u"Alfa"_s, 2);
    const Record b = note(u"2026-01-01-080000"_s, u"Beta"_s, 3, {{1, u"bom dia"_s}});
    const Record c = note(u"2026-01-01-070000"_s, u"Gama"_s, 4);
    for (const Record& record : {a, b, c})
        store->save(record);
    sync.shareLink = QUrl(u"https://corvane.example/n/abc"_s);
    auto view = makeView();
    // The pointer is kept to compare it later with the row that shows Beta. The copied mark is put
    // on it first, so there is state from Alfa that could leak over.
    MeetingRow* row = builtRow(*view, a.id);
    QTest::mouseClick(row->linkButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(row->linkCopied());

    // "bom" occurs in Beta's transcript alone, so the list shrinks to one row that has to change
    // its note.
    view->setSearch(u"bom"_s);
    ASSERT_EQ(view->filteredIds(), QStringList{b.id});
    MeetingRow* shown = builtRow(*view, b.id);
    EXPECT_EQ(shown, row);  // the row was kept, not made again
    EXPECT_EQ(shown->text()->titleLabel()->text(), u"Beta"_s);
    EXPECT_EQ(shown->text()->metaLabel()->text(), page::timeOfDay(b.startedAt));
    // A view made from nothing gives the preview a row should have. The reused row must show the
    // same, not what was left from Alfa.
    auto fresh = makeView();
    fresh->setSearch(u"bom"_s);
    EXPECT_EQ(preview(*view, b.id), preview(*fresh, b.id));
    EXPECT_TRUE(preview(*view, b.id).endsWith(u"bom dia"_s));
    // The comparison view is dropped before the clicks below, so just the first view reacts to the
    // store.
    fresh.reset();
    EXPECT_FALSE(shown->linkCopied());  // the mark was Alfa's
    EXPECT_EQ(shown->linkButton()->symbol(), u"link"_s);
    clock.advance(CopyLinkControl::copiedFor);  // Alfa's timer ends on a row showing Beta
    EXPECT_FALSE(shown->linkCopied());

    QTest::mouseClick(shown->row(), Qt::LeftButton);
    // The click handler must use the note the row holds now. Had it kept the id it was built with,
    // this would open Alfa.
    EXPECT_EQ(view->openID(), b.id);
    view->close();
    // Looked up again, as opening and closing a note changes what the page shows.
    shown = builtRow(*view, b.id);
    shown->row()->requestDelete();
    QWidget* box = Confirmation::pending(shown->row());
    ASSERT_NE(box, nullptr);
    // The question is checked as well as the result, because a stale title would make the user
    // confirm deleting the wrong note.
    EXPECT_EQ(box->findChild<QLabel*>(u"title"_s)->text(), u"Delete \u201CBeta\u201D?"_s);
    Confirmation::answer(box, true);
    settle();
    EXPECT_TRUE(store->record(a.id));
    EXPECT_FALSE(store->record(b.id));

    // The note being recorded has a row of its own make: a kept row is not given it.
    control.runningID = c.id;
    view->setSearch(u"gama"_s);
    ASSERT_NE(builtRow(*view, c.id), nullptr);
    EXPECT_NE(builtRow(*view, c.id)->recordingMark(), nullptr);
    EXPECT_EQ(builtRow(*view, c.id)->linkButton(), nullptr);
}

TEST_F(NotetakerViewTest, MenuEnablesEachActionByTheNotesState)
{
    openStore();
    Record plain = note(u"2026-01-01-090000"_s, u"Sem nada"_s, 2);
    Record written = note(u"2026-01-01-080000"_s, u"Escrita"_s, 3);
    written.notes = u"algo"_s;
    Record summarized = note(u"2026-01-01-070000"_s, u"Resumida"_s, 4, {{1, u"oi"_s}});
    summarized.summary = u"feito"_s;
    Record blank = note(u"2026-01-01-060000"_s, u"Em branco"_s, 5);
    // Thoughts of nothing but whitespace and a transcript without lines both count as empty, so
    // there is nothing to summarize.
    blank.notes = u"  \n "_s;
    blank.transcript = QList<TranscriptSegment>{};
    Record unfinished = note(u"2026-01-01-050000"_s, u"Caiu"_s, 6);
    unfinished.endedAt.reset();
    leave(unfinished);
    // These go to disk as files and are read together by the openStore() below, the unfinished one
    // included.
    for (const Record& record : {plain, written, summarized, blank})
        leave(record);
    QDir().mkpath(notesRoot() + u'/' + written.id);
    // Only the note "Escrita" gets audio. That is why it is the one note whose transcript can be
    // retried.
    QFile(notesRoot() + u'/' + written.id + u"/mic.wav"_s).open(QIODevice::WriteOnly);
    openStore();

    const auto items = [this](const QString& id, bool withEdit) {
        QMenu menu;
        // An empty function instead of an edit action gives the short menu, without Copy link,
        // Edit and the separator.
        fillMeetingMenu(menu, *store, id, withEdit ? std::function<void()>([] {}) : std::function<void()>());
        QStringList shown;
        for (const QAction* action : menu.actions()) {
            const QString title = action->isSeparator() ? u"-"_s : action->text();
            shown << (action->isEnabled() ? title : u'[' + title + u']');
        }
        return shown.join(u'|');
    };
    EXPECT_EQ(items(plain.id, true), u"Copy link|Edit|-|[Retry transcript]|[Summarize]"_s);
    EXPECT_EQ(items(written.id, true), u"Copy link|Edit|-|Retry transcript|Summarize"_s);
    // The transcript is enough to summarize from, and the existing summary turns the item into
    // "Summarize again".
    EXPECT_EQ(items(summarized.id, false), u"[Retry transcript]|Summarize again"_s);
    EXPECT_EQ(items(blank.id, false), u"[Retry transcript]|[Summarize]"_s);
    EXPECT_EQ(items(unfinished.id, true), u"[Copy link]|Edit|-|[Retry transcript]|[Summarize]"_s);

    // While a summary or a second transcription runs, its item waits.
    store->summarize(*store->record(written.id));
    // Both requests stay open because the fixture's replies aren't answered yet, so the disabled
    // items can be read without racing the work. Each kind of work blocks its own item: the
    // summary leaves Retry transcript enabled.
    EXPECT_EQ(items(written.id, false), u"Retry transcript|[Summarize]"_s);
    store->retryTranscript(*store->record(written.id));
    EXPECT_TRUE(items(written.id, false).startsWith(u"[Retry transcript]"_s));
    // This is the single summary asked for in the test, so front() is the one for "Escrita".
    summaryReplies.front().set(Error{ErrorCode::Network, u"offline"_s});
    settle();
}

// Each keystroke reuses what the one before found where it can; typing on, typing back and a note
// changed between keystrokes must find what a fresh search finds. "Straße" matches "stra" and
// "strass" but not "stras" (the ß is one character folding to two letters).
TEST_F(NotetakerViewTest, TypingOnAndBackFindsWhatAFreshSearchFinds)
{
    openStore();
    Record latin = note(u"2026-01-01-080000"_s, u"Reunião 12"_s, 30, {{5, u"o orçamento da segunda fase"_s}});
    Record german = note(u"2026-01-01-090000"_s, u"Straße"_s, 20);
    // Matches "reunião 1" together with "Reunião 12", but not "reunião 12". Deleting the last
    // character has to bring it back.
    Record mixed = note(u"2026-01-01-100000"_s, u"Reunião 1"_s, 10, {{9, u"Ωmega strass"_s}});
    for (const Record& record : {latin, german, mixed})
        store->save(record);
    auto view = makeView();
    // From "stra" to "stras" Straße drops out, and at "strass" it must return. Filtering just the
    // notes found by the previous keystroke would lose it there. The later entries cover clearing
    // the field and a query that differs only in case and accent.
    const QStringList typed{u"r"_s,     u"reu"_s,   u"reunião 1"_s, u"reunião 12"_s, u"reunião 1"_s, u"orc"_s,
                            u"stra"_s,  u"stras"_s, u"strass"_s,    u"stras"_s,      u"stra"_s,      u""_s,
                            u"reunião"_s, u"reunião 12"_s, u"REUNIAO 12"_s, u"reunião 1"_s};
    for (qsizetype step = 0; step < typed.size(); ++step) {
        // Step 13 is the second "reunião 12". Step 12, "reunião", didn't match Straße, so the
        // renamed note has to be found although it wasn't among the last results.
        if (step == 13) {  // a note renamed between keystrokes is looked at again
            Record renamed = *store->record(german.id);
            renamed.title = u"Reunião 123"_s;
            store->save(renamed);
        }
        view->setSearch(typed.at(step));
        // A new view has no earlier keystroke to build on, so its answer is the reference for the
        // view that has seen the whole sequence.
        auto fresh = makeView();
        fresh->setSearch(typed.at(step));
        EXPECT_EQ(view->filteredIds(), fresh->filteredIds()) << typed.at(step).toStdString() << " at " << step;
    }
}

}  // namespace
