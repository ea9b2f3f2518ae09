/*
 * Drives the dictation page with mouse clicks and key presses, then checks the widgets, the store,
 * the clipboard and the files on disk against each other. Each test fills its own store, builds a
 * view over it and acts through the view or directly on the store, since changes must show
 * whichever side they come from. Time moves only when a test advances the clock, and
 * transcriptions can be held and released, so states that pass quickly can be looked at. Rows are
 * built on demand, so tests reach them through a helper that builds them first.
 */
#include "PagesFixture.h"

#include "pages/DictationPage.h"
#include "pages/PageSupport.h"
#include "stores/DictationStore.h"
#include "ui/BasicViews.h"
#include "ui/BusySpinner.h"
#include "ui/Confirmation.h"
#include "ui/DetailPage.h"
#include "ui/IntroCard.h"
#include "ui/SelectionControls.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <QTextEdit>
#include <QUuid>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The views are locals of the tests, so they are destroyed before the store they refer to.
class DictationPageTest : public PagesFixture {
protected:
    // Made while the fixture is being constructed, before any SetUp runs, so makeStore can rely
    // only on what the base's constructor has prepared.
    std::unique_ptr<DictationStore> store = makeStore<DictationStore>(u"Dictations"_s);

    // A spoken dictation with its clip, on top of the list; the later added, the newer.
    QString add(const QString& text, double seconds = 12)
    {
        DictationRecord record;
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // The number of records sets the date: the first is dated now, the second 60 seconds
        // later, the third 120. This order holds as long as a test does its adding before any
        // deleting.
        record.date = clock.now().addSecs(qint64(store->records().size()) * 60);
        record.text = text;
        record.asr = u"voxtralRealtime"_s;
        record.formatter = u"qwenGroq"_s;
        // Only the record carries this length; the clip gets the same number of samples whatever
        // the value.
        record.seconds = seconds;
        store->add(record, samples(3200));
        return record.id;
    }
    // Gives null when the content is the empty state or the "no matches" view instead of rows.
    static DayGroups* groups(const DictationView& view) { return qobject_cast<DayGroups*>(view.content()); }
    static DictationRow* builtRow(const DictationView& view, const QString& id)
    {
        // A row further down may not have been built yet, and view.row() could then not find it,
        // so all of them are built first.
        if (DayGroups* rows = groups(view))
            rows->ensureBuilt(rows->itemCount());
        return view.row(id);
    }
    static QString preview(DictationRow* row)
    {
        // The row must not be null. Without a second line the result is an empty string.
        auto* text = row->findChild<RowText*>();
        return text && text->secondLine() ? text->secondLine()->text() : QString();
    }
};

TEST_F(DictationPageTest, ContentFollowsTheRecordsAndTheSearch)
{
    {
        // With no records at all, a search still shows the empty state and its introduction, not
        // "no matches". The scope ends this view before any record is added.
        DictationView empty(*store, coordinator, clock);
        showPage(empty);
        for (const QString& search : {QString(), u"  x "_s}) {
            empty.setSearch(search);
            ASSERT_NE(qobject_cast<EmptyState*>(empty.content()), nullptr) << search.toStdString();
            EXPECT_NE(empty.header(), nullptr);
            EXPECT_NE(empty.list()->findChild<IntroCard*>(), nullptr);
            const QStringList texts = [&] {
                QStringList all;
                for (const QLabel* label : empty.content()->findChildren<QLabel*>())
                    all.append(label->text());
                return all;
            }();
            EXPECT_TRUE(texts.contains(u"No dictations yet"_s));
            EXPECT_TRUE(texts.contains(u"Hold fn, say something, and let go. Your dictations show up here."_s));
        }
    }

    const QString cafe = add(u"Combinamos o café da manhã às nove com a equipe inteira da produção na sala grande de "
                             u"reuniões, Café forte."_s);
    const QString other = add(u"Lembrar de ligar para o cliente"_s);
    DictationView view(*store, coordinator, clock);
    showPage(view);

    view.setSearch(u" zebra  "_s);
    auto* none = qobject_cast<NoMatches*>(view.content());
    ASSERT_NE(none, nullptr);
    // The message is made from the search as typed, spaces included.
    EXPECT_EQ(none->text(), NoMatches::text(u"dictations"_s, u" zebra  "_s));

    // A search of nothing but white space counts as no search: both records show, newest first,
    // with their full text.
    view.setSearch(u"   \n "_s);
    ASSERT_NE(groups(view), nullptr);
    EXPECT_EQ(view.filteredIds(), (QStringList{other, cafe}));
    EXPECT_EQ(preview(builtRow(view, cafe)), store->record(cafe)->text);  // no excerpt

    // Typed without accent or capital, it still finds "Café forte". The text also has "café" near
    // its start, so the excerpt has to follow the whole phrase near the end, which is why it opens
    // with an ellipsis.
    view.setSearch(u"cafe forte"_s);
    EXPECT_EQ(view.filteredIds(), QStringList{cafe});
    const QString excerpt = preview(builtRow(view, cafe));
    EXPECT_TRUE(excerpt.startsWith(u"…"_s)) << excerpt.toStdString();
    EXPECT_TRUE(excerpt.contains(u"Café forte"_s)) << excerpt.toStdString();
}

TEST_F(DictationPageTest, SelectionSurvivesTheSearchAndBulkDeleteRemovesTheClips)
{
    const QString a = add(u"primeira nota sobre orçamento"_s);
    const QString b = add(u"segunda nota sobre entrega"_s);
    const QString c = add(u"terceira nota sobre orçamento"_s);
    DictationView view(*store, coordinator, clock);
    showPage(view);

    // Clicking the box selects; a click on the row itself would copy while nothing is selected.
    QTest::mouseClick(builtRow(view, a)->item()->box(), Qt::LeftButton);
    QTest::mouseClick(builtRow(view, b)->item()->box(), Qt::LeftButton);
    ASSERT_EQ(view.selection(), (QSet<QString>{a, b}));
    ASSERT_NE(view.selectionBar(), nullptr);

    // Keeps a and c, found without the cedilla, and hides b. The selection still counts two, a and
    // the hidden b.
    view.setSearch(u"orcamento"_s);
    EXPECT_EQ(view.selectionBar()->count(), 2);
    // The expected wording comes from a bar built with the same numbers, so the test doesn't
    // repeat the sentence.
    EXPECT_EQ(view.selectionBar()->countText(), SelectionBar(2, 2, u"dictation"_s, {}, {}, {}, {}).countText());
    EXPECT_EQ(view.filteredIds(), (QStringList{c, a}));

    // The button only asks; nothing is deleted until the confirmation is answered.
    QTest::mouseClick(view.selectionBar()->actionButton(), Qt::LeftButton);
    QWidget* box = Confirmation::pending(view.selectionBar());
    ASSERT_NE(box, nullptr);
    Confirmation::answer(box, true);
    settle();
    // The hidden b is deleted along with a, while c, which is visible but not selected, stays.
    EXPECT_EQ(store->syncIDs(), QStringList{c});
    EXPECT_FALSE(QFileInfo::exists(store->clipPath(a)));
    EXPECT_FALSE(QFileInfo::exists(store->clipPath(b)));
    EXPECT_TRUE(QFileInfo::exists(store->clipPath(c)));
    EXPECT_TRUE(view.selection().isEmpty());
    EXPECT_EQ(view.selectionBar(), nullptr);
}

TEST_F(DictationPageTest, SelectAllWhileSearchingAndDeletionsElsewhereNarrowTheSelection)
{
    const QString a = add(u"alpha one"_s);
    const QString b = add(u"beta two"_s);
    const QString c = add(u"alpha three"_s);
    DictationView view(*store, coordinator, clock);
    showPage(view);
    QTest::mouseClick(builtRow(view, b)->item()->box(), Qt::LeftButton);
    view.setSearch(u"alpha"_s);
    // Select all replaces the selection with what the search shows instead of adding to it. The
    // bar is there to click because b was already selected.
    QTest::mouseClick(view.selectionBar()->selectAllButton(), Qt::LeftButton);
    EXPECT_EQ(view.selection(), (QSet<QString>{a, c}));  // the hidden b is dropped

    view.setSearch({});
    view.open(a);
    ASSERT_NE(view.detail(), nullptr);
    // The record goes away while its own detail is open, so the view has to leave the detail and
    // drop the id from the selection, leaving only c.
    store->deleteRecords({a});  // as a pull from another device would
    settle();
    EXPECT_EQ(view.selection(), QSet<QString>{c});
    EXPECT_EQ(view.detail(), nullptr);
    EXPECT_NE(view.list(), nullptr);
}

TEST_F(DictationPageTest, ACopyShowsTheCheckmarkForItsOwnTimeAndAGoneRowIsLeftAlone)
{
    const QString a = add(u"texto para copiar"_s);
    const QString b = add(u"outro texto"_s);
    DictationView view(*store, coordinator, clock);
    showPage(view);
    // The same row pointer is used until the selection part, so a copy must update the row in
    // place.
    DictationRow* row = builtRow(view, a);

    QTest::mouseClick(row->item(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), u"texto para copiar"_s);
    EXPECT_EQ(row->copyButton()->symbol(), u"checkmark"_s);
    EXPECT_EQ(row->copyButton()->toolTip(), u"Copied"_s);
    EXPECT_GT(row->item()->clusterOpacity(), 0.99);  // pinned while copied
    clock.advance(700ms);
    QTest::mouseClick(row->item(), Qt::LeftButton);  // a second copy: the first one's reset still counts
    // Now 1200 ms after the first copy but only 500 ms after the second. The checkmark is already
    // gone, so the second click did not extend it.
    clock.advance(500ms);
    EXPECT_FALSE(row->isCopied());
    EXPECT_EQ(row->copyButton()->symbol(), u"doc.on.doc"_s);
    EXPECT_EQ(row->copyButton()->toolTip(), u"Copy"_s);
    // Reaches 1200 ms after the second copy, so a reset of its own would find the row already back
    // to normal.
    clock.advance(700ms);
    EXPECT_FALSE(row->isCopied());

    // In selection mode the same click toggles instead of copying.
    QApplication::clipboard()->setText(u"untouched"_s);
    // Ticking b starts the selection mode in which the next click, on a's row and not its box,
    // only toggles.
    QTest::mouseClick(builtRow(view, b)->item()->box(), Qt::LeftButton);
    QTest::mouseClick(builtRow(view, a)->item(), Qt::LeftButton);
    EXPECT_EQ(view.selection(), (QSet<QString>{a, b}));
    EXPECT_EQ(QApplication::clipboard()->text(), u"untouched"_s);

    // A row destroyed while its checkmark shows.
    QTest::mouseClick(view.selectionBar()->cancelButton(), Qt::LeftButton);
    // Cancelling the selection makes a row click copy again, so b shows its checkmark when it is
    // deleted.
    QTest::mouseClick(builtRow(view, b)->item(), Qt::LeftButton);
    store->deleteRecords({b});
    settle();
    EXPECT_EQ(view.row(b), nullptr);
    clock.advance(2s);  // the reset finds no row and does nothing
    EXPECT_EQ(store->syncIDs(), QStringList{a});
}

// The button can stop only a dictation. While something else is listening it keeps its "New
// dictation" title but is disabled, and once nothing listens the last purpose no longer matters.
TEST_F(DictationPageTest, TheMainButtonFollowsWhatIsListening)
{
    DictationView view(*store, coordinator, clock);
    showPage(view);
    struct Case {
        bool listening;
        PageCoordinator::Purpose purpose;
        const char* title;
        bool stops;
        bool enabled;
    };
    const Case cases[] = {
        {false, PageCoordinator::Purpose::Dictation, "New dictation", false, true},
        {true, PageCoordinator::Purpose::Dictation, "Stop dictation", true, true},
        {true, PageCoordinator::Purpose::Idea, "New dictation", false, false},
        {true, PageCoordinator::Purpose::Task, "New dictation", false, false},
        {false, PageCoordinator::Purpose::Idea, "New dictation", false, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.title);
        coordinator.listen(test.listening, test.purpose);
        // Fetched again after each change, so the check doesn't depend on the view keeping the
        // same button.
        PrimaryAction* button = view.mainButton();
        EXPECT_EQ(button->text(), QString::fromUtf8(test.title));
        EXPECT_EQ(button->stops(), test.stops);
        EXPECT_EQ(button->style().kind,
                  test.stops ? CorvaneButtonStyle::Kind::Destructive : CorvaneButtonStyle::Kind::Primary);
        EXPECT_EQ(button->isEnabled(), test.enabled);
    }
    // The last case left nothing listening. This makes the button a stop button, and its click
    // must reach the coordinator exactly once.
    coordinator.listen(true, PageCoordinator::Purpose::Dictation);
    QTest::mouseClick(view.mainButton(), Qt::LeftButton);
    EXPECT_EQ(coordinator.toggles, 1);
}

TEST_F(DictationPageTest, RetryAndPlaybackShowOnTheirOwnRecordOnly)
{
    // 75 seconds is 60 plus 15, which the detail's subtitle shows as "1 min 15 s".
    const QString a = add(u"primeiro"_s, 75);
    const QString b = add(u"segundo"_s);
    DictationView view(*store, coordinator, clock);
    showPage(view);
    DictationRow* rowA = builtRow(view, a);
    DictationRow* rowB = builtRow(view, b);
    EXPECT_EQ(menuItems(rowA->item()->menu()),
              (QStringList{u"Copy"_s, u"Edit"_s, u"-"_s, u"Play audio"_s, u"Retry transcript"_s, u"-"_s, u"Delete"_s}));

    // Holding the answer keeps the retry running while the rows, menus and detail are checked. The
    // transcript set here is what arrives on release.
    transcriber.hold = true;
    transcriber.transcript = u"primeiro, de novo"_s;
    choose(rowA->item()->menu(), u"Retry transcript"_s);
    ASSERT_TRUE(store->retrying().contains(a));
    EXPECT_TRUE(rowA->spinner()->isVisibleTo(rowA));
    EXPECT_EQ(rowA->spinner()->toolTip(), u"Transcribing again…"_s);
    EXPECT_FALSE(rowB->spinner()->isVisibleTo(rowB));
    EXPECT_TRUE(menuItems(rowA->item()->menu()).contains(u"[Retry transcript]"_s));
    EXPECT_TRUE(menuItems(rowB->item()->menu()).contains(u"Retry transcript"_s));
    ASSERT_EQ(transcriber.transcribeCalls.size(), 1u);
    // The retry uses this engine although the record was made with voxtralRealtime.
    EXPECT_EQ(transcriber.transcribeCalls.front().engine, u"whisperTurbo"_s);

    // Playing b while a is being transcribed shows that the two states are tracked apart, each on
    // its own row.
    choose(rowB->item()->menu(), u"Play audio"_s);
    ASSERT_EQ(store->playing(), b);
    EXPECT_TRUE(menuItems(rowB->item()->menu()).contains(u"Stop audio"_s));
    EXPECT_TRUE(menuItems(rowA->item()->menu()).contains(u"Play audio"_s));
    // The row's buttons stay visible while its audio plays, with no pointer over it.
    EXPECT_GT(rowB->item()->clusterOpacity(), 0.99);

    view.open(a);
    DictationDetail* detail = view.detail();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->page()->subtitleLabel()->text(),
              page::dateAndTime(store->record(a)->date) + u" · 1 min 15 s · transcribing again…"_s);
    EXPECT_EQ(menuItems(detail->page()->menu()), (QStringList{u"[Retry transcript]"_s, u"-"_s, u"Delete"_s}));
    // The detail shows a, and what is playing is b, so its button still offers to play.
    EXPECT_EQ(detail->playButton()->symbol(), u"play.fill"_s);

    transcriber.release();
    // The result arrives through the event loop, so the test keeps it running for up to five
    // seconds instead of checking at once.
    QTRY_VERIFY_WITH_TIMEOUT(!store->retrying().contains(a), 5000);
    EXPECT_EQ(detail->editor()->text(), u"primeiro, de novo"_s);
    EXPECT_FALSE(detail->page()->subtitleLabel()->text().contains(u"transcribing"_s));
    EXPECT_EQ(menuItems(detail->page()->menu()), (QStringList{u"Retry transcript"_s, u"-"_s, u"Delete"_s}));

    QTest::mouseClick(detail->playButton(), Qt::LeftButton);
    // The store holds one playing id, so starting a takes the place of b.
    EXPECT_EQ(store->playing(), a);
    EXPECT_EQ(detail->playButton()->symbol(), u"stop.fill"_s);
    EXPECT_EQ(detail->playButton()->toolTip(), u"Stop"_s);
}

// Kept while recognition was away: the row says so in place of the text, keeps its Retry in view (a
// click retries too: there is nothing to copy), and takes the text once a retry hears it.
TEST_F(DictationPageTest, AFailedDictationSaysSoAndKeepsItsRetryInView)
{
    // Built by hand because add() sets a text and never marks a failure. Here the text stays
    // empty.
    DictationRecord failed;
    failed.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    failed.date = clock.now();
    failed.asr = u"voxtralRealtime"_s;
    failed.formatter = u"off"_s;
    failed.seconds = 3;
    failed.transcriptFailed = true;
    store->add(failed, samples(3200));
    const QString ordinary = add(u"segundo"_s);
    DictationView view(*store, coordinator, clock);
    showPage(view);
    DictationRow* row = builtRow(view, failed.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(preview(row), page::transcriptFailedText());
    EXPECT_EQ(row->copyButton()->symbol(), u"arrow.clockwise"_s);
    EXPECT_EQ(row->copyButton()->toolTip(), u"Retry transcript"_s);
    EXPECT_GT(row->item()->clusterOpacity(), 0.99) << "the Retry shows without hovering";
    EXPECT_EQ(builtRow(view, ordinary)->copyButton()->symbol(), u"doc.on.doc"_s);

    QGuiApplication::clipboard()->setText(u"the user's own"_s);
    transcriber.hold = true;
    transcriber.transcript = u"mesa para dois"_s;
    // On a failed row this click starts the retry, and the clipboard keeps the user's text.
    QTest::mouseClick(row->item(), Qt::LeftButton);
    ASSERT_TRUE(store->retrying().contains(failed.id));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"the user's own"_s);
    EXPECT_TRUE(row->spinner()->isVisibleTo(row));
    EXPECT_FALSE(row->copyButton()->isEnabled());
    // A disabled button ignores the click, so the count below stays at one and no second
    // transcription starts.
    QTest::mouseClick(row->copyButton(), Qt::LeftButton);
    EXPECT_EQ(transcriber.transcribeCalls.size(), 1u);

    view.open(failed.id);
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_TRUE(view.detail()->page()->subtitleLabel()->text().endsWith(u" · transcribing again…"_s));
    transcriber.release();
    QTRY_VERIFY_WITH_TIMEOUT(!store->retrying().contains(failed.id), 5000);
    EXPECT_EQ(view.detail()->editor()->text(), u"mesa para dois"_s);
    EXPECT_FALSE(view.detail()->page()->subtitleLabel()->text().contains(page::transcriptFailedNote()));
    QTest::mouseClick(view.detail()->page()->backButton(), Qt::LeftButton);
    // Looked up again, since going through the detail and back may have rebuilt the list.
    row = builtRow(view, failed.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(preview(row), u"mesa para dois"_s);
    EXPECT_EQ(row->copyButton()->symbol(), u"doc.on.doc"_s);
}

// Typing goes from the editor to the store, and the store's change comes back to the editor. That
// return must not reload the text, or the cursor would jump on each key.
TEST_F(DictationPageTest, TheDetailStoresEachKeystrokeAndKeepsTheCursorOnAnEcho)
{
    const QString a = add(u"abc"_s);
    DictationView view(*store, coordinator, clock);
    showPage(view);
    view.open(a);
    QTextEdit* editor = view.detail()->editor()->editor();
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    // Adding the record may have reported already, so only the difference is counted.
    const std::size_t reportsBefore = sync.reports.size();

    QTest::keyClicks(editor, u"def"_s);
    EXPECT_EQ(sync.reports.size() - reportsBefore, 3u);  // one store edit per keystroke
    EXPECT_EQ(store->record(a)->text, u"abcdef"_s);
    // Without this wait the file could still hold an earlier text.
    store->waitUntilWritten();  // saves go through the store's background writer
    const QByteArray file = contents(QDir(store->directory()).filePath(u"dictations.json"_s));
    EXPECT_TRUE(file.contains("\"abcdef\"")) << file.constData();

    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(2);
    editor->setTextCursor(cursor);
    store->edit(a, u"abcdef"_s);  // an echo of what the editor holds
    // Setting the whole text again would move the cursor to the start and clear the undo history,
    // so both checks show that the document was left alone.
    EXPECT_EQ(editor->textCursor().position(), 2);
    EXPECT_TRUE(editor->document()->isUndoAvailable());
}

TEST_F(DictationPageTest, PreviousAndNextWalkOnlyWhatTheSearchKeeps)
{
    const QString oldest = add(u"reunião de segunda"_s);
    const QString middle = add(u"lista de compras"_s);
    const QString newest = add(u"reunião de sexta"_s);
    DictationView view(*store, coordinator, clock);
    showPage(view);
    view.setSearch(u"reuniao"_s);
    // The search keeps newest and oldest. Opened on the newest, there is nothing before it, and
    // the next one is the oldest.
    view.open(newest);
    DetailPage* page = view.detail()->page();
    EXPECT_FALSE(page->previousButton()->isEnabled());
    ASSERT_TRUE(page->nextButton()->isEnabled());
    QTest::mouseClick(page->nextButton(), Qt::LeftButton);
    EXPECT_EQ(view.openID(), oldest);  // the list of groceries is skipped
    // Moving to another record may replace the detail, so the page is fetched again before its
    // buttons are read.
    page = view.detail()->page();
    EXPECT_TRUE(page->previousButton()->isEnabled());
    EXPECT_FALSE(page->nextButton()->isEnabled());

    // Edited out of the search: neither neighbour is left.
    QTextEdit* editor = view.detail()->editor()->editor();
    editor->selectAll();
    // Replaces the whole text with "x", which no longer matches the search. The record stays open
    // but has no place in the filtered list to step from.
    QTest::keyClicks(editor, u"x"_s);
    EXPECT_FALSE(page->previousButton()->isEnabled());
    EXPECT_FALSE(page->nextButton()->isEnabled());
    EXPECT_EQ(view.openID(), oldest);

    // Deleting from the detail asks the row's question, then shows the list.
    page->requestDelete();
    QWidget* box = Confirmation::pending(page);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->findChild<QLabel*>(u"title"_s)->text(), u"Delete this dictation?"_s);
    EXPECT_EQ(box->findChild<QLabel*>(u"message"_s)->text(), u"The text and the audio are deleted. This can't be undone."_s);
    Confirmation::answer(box, true);
    settle();
    EXPECT_EQ(store->syncIDs(), (QStringList{newest, middle}));
    EXPECT_EQ(view.detail(), nullptr);
    ASSERT_NE(view.header(), nullptr);
    // The search survives the visit to the detail, so the list comes back filtered as before.
    EXPECT_EQ(view.header()->search(), u"reuniao"_s);
}

}  // namespace
