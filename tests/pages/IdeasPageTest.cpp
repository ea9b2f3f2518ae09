/*
 * Drives the ideas list and an idea's own page through clicks, typed keys and searches, then
 * checks both what the widgets show and what the store holds. Each test gets its own fixture and
 * store, fills the store through add() or through the page itself, and shows an IdeasView over it.
 * The clock, sync, titler and transcriber come from the fixture and are steered by hand, so a save
 * delay passes when the clock is advanced and a title arrives when the titler is answered. Results
 * that arrive later are waited for before they are compared.
 */
#include "PagesFixture.h"

#include "pages/IdeasPage.h"
#include "pages/PageSupport.h"
#include "stores/IdeaStore.h"
#include "ui/BasicViews.h"
#include "ui/Confirmation.h"
#include "ui/DetailPage.h"
#include "ui/IntroCard.h"
#include "ui/SelectionControls.h"
#include "ui/ShortcutKeys.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <QUuid>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class IdeasPageTest : public PagesFixture {
protected:
    // Initialised after the base fixture and destroyed before it, so the clock and the other
    // fixture members it shares the test with outlive it.
    std::unique_ptr<IdeaStore> store = makeStore<IdeaStore>(u"Ideas"_s);

    // An idea on top of the list: spoken (with a clip) when it has seconds.
    QString add(const QString& title, const QString& text, std::optional<double> seconds = 20)
    {
        IdeaRecord record;
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // Each idea is dated one minute after the one before it: the first gets the clock's time,
        // the fourth three minutes more. The list runs newest first, so ideas show in the reverse
        // of the order they were added, and the expected id lists rely on that. The offset comes
        // from the store's size, so adding after a deletion could repeat a date.
        record.date = clock.now().addSecs(qint64(store->records().size()) * 60);
        record.updatedAt = record.date;
        record.title = title;
        record.text = text;
        record.seconds = seconds;
        // The optional is tested for holding a value, not for its number, so a length of 0 would
        // still count as spoken and get 3200 samples.
        store->add(record, samples(seconds ? 3200 : 0));
        // A written idea must have no file at its clip path. When there is none to remove,
        // remove() just returns false, which is ignored.
        if (!seconds)
            QFile::remove(store->clipPath(record.id));
        return record.id;
    }
    // The list makes its rows in portions, so a row far down may not exist yet. Asking for as many
    // rows as there are items forces them all. When the content is not a DayGroups, as with the
    // empty and no-match states, nothing is built and the view's own answer is returned.
    static ItemRow* builtRow(const IdeasView& view, const QString& id)
    {
        if (auto* rows = qobject_cast<DayGroups*>(view.content()))
            rows->ensureBuilt(rows->itemCount());
        return view.row(id);
    }
    // The row must not be null, since it is used at once. A row without a RowText or a second line
    // gives an empty string, so the comparison fails with a readable message instead of crashing
    // the run.
    static QString secondLine(ItemRow* row)
    {
        auto* text = row->findChild<RowText*>();
        return text && text->secondLine() ? text->secondLine()->text() : QString();
    }
};

TEST_F(IdeasPageTest, ContentAndSearchOverTitleThenText)
{
    {
        // Scoped so that this view is gone before the first idea is added. With no ideas at all, a
        // search still shows the empty state and not the "no matches" one.
        IdeasView empty(*store, coordinator);
        showPage(empty);
        for (const QString& search : {QString(), u"abc"_s}) {
            empty.setSearch(search);
            EXPECT_NE(qobject_cast<EmptyState*>(empty.content()), nullptr);
        }
        // No idea shortcut stored: the default keys show.
        const auto* keys = empty.list()->findChild<ShortcutSentence*>()->findChild<ShortcutKeys*>();
        ASSERT_NE(keys, nullptr);
        EXPECT_EQ(keys->labels(), defaultShortcut(ShortcutAction::Idea).keyLabels());
        EXPECT_EQ(keys->labels().size(), 3);
    }
    // One idea for each way to match: title, text, both and neither. The text of the second is
    // long, with its match near the end, so that an excerpt has to differ from the plain preview.
    const QString inTitle = add(u"Orçamento da obra"_s, u"pedir três propostas"_s);
    const QString inText = add(u"Viagem"_s, u"Passar no banco antes do almoço e depois na papelaria, levar o orçamento impresso para a reunião"_s);
    const QString inBoth = add(u"Orçamento novo"_s, u"rever o orçamento"_s);
    const QString neither = add(u"Jardim"_s, u"regar as plantas"_s);
    IdeasView view(*store, coordinator);
    showPage(view);

    // Typed in capitals and without the cedilla, yet it has to find "Orçamento" and "orçamento":
    // neither case nor accents count.
    view.setSearch(u"ORCAMENTO"_s);
    EXPECT_EQ(view.filteredIds(), (QStringList{inBoth, inText, inTitle}));
    EXPECT_EQ(secondLine(builtRow(view, inTitle)), u"pedir três propostas"_s);  // title hit: plain preview
    EXPECT_EQ(secondLine(builtRow(view, inBoth)), u"rever o orçamento"_s);
    // Only the text matches here, so the second line is cut around the hit. The leading ellipsis
    // shows that the beginning was dropped, and the words around the hit prove the match itself is
    // in view.
    EXPECT_NE(secondLine(builtRow(view, inText)), store->record(inText)->text);  // the excerpt
    EXPECT_TRUE(secondLine(builtRow(view, inText)).startsWith(u"…"_s));
    EXPECT_TRUE(secondLine(builtRow(view, inText)).contains(u"orçamento impresso"_s));

    // Blank characters alone count as no search, so all four ideas are listed again with their
    // plain previews.
    view.setSearch(u" \t "_s);
    EXPECT_EQ(view.filteredIds().size(), 4);
    EXPECT_EQ(secondLine(builtRow(view, neither)), u"regar as plantas"_s);

    // The message quotes the search as typed, with the spaces around it.
    view.setSearch(u" xyz "_s);
    auto* none = qobject_cast<NoMatches*>(view.content());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), NoMatches::text(u"ideas"_s, u" xyz "_s));
}

TEST_F(IdeasPageTest, TypingOnOverTheSameIdeasKeepsTheirRowsAndMovesTheExcerpts)
{
    // The word "revisada" is in each of the 40 texts, so "revi" and "revisada" list the same
    // ideas. That is the condition for the rows to be kept.
    QStringList ids;
    for (int i = 0; i < 40; ++i)
        ids.append(add(u"Ideia %1"_s.arg(i), u"Mandar a proposta revisada pro cliente %1"_s.arg(i)));
    IdeasView view(*store, coordinator);
    showPage(view);
    view.setSearch(u"revi"_s);
    QWidget* content = view.content();
    const auto* rows = qobject_cast<DayGroups*>(content);
    ASSERT_NE(rows, nullptr);
    ASSERT_LT(rows->builtRows(), rows->itemCount());  // some rows are still to be made
    // The last idea added is the newest and sits on top, so its row is among those made at once,
    // without ensureBuilt().
    const QString shownFirst = ids.last();
    ItemRow* before = view.row(shownFirst);
    ASSERT_NE(before, nullptr);
    // Collects the pieces of the second line marked as matches, cut out by each span's start and
    // length. It shows which letters are highlighted, where comparing the whole line would not.
    const auto matched = [](ItemRow* row) {
        const StyledText& text = row->findChild<RowText*>()->secondLine()->styledText();
        QStringList words;
        for (const StyledText::Span& span : text.spans)
            if (span.role == StyledText::Role::Match)
                words.append(text.text.mid(span.range.start, span.range.length));
        return words;
    };
    EXPECT_EQ(matched(before), QStringList{u"revi"_s});

    // Comparing pointers proves that the same widgets were updated in place, where equal texts
    // would also pass for rows made anew.
    view.setSearch(u"revisada"_s);
    EXPECT_EQ(view.content(), content);
    EXPECT_EQ(view.row(shownFirst), before);
    EXPECT_EQ(matched(before), QStringList{u"revisada"_s});
    // Rows made after typing on take the search as it is now.
    ItemRow* later = builtRow(view, ids.first());
    // The oldest idea is at the bottom, and builtRow() makes the rows still missing, so this one
    // is made after the search had changed.
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(matched(later), QStringList{u"revisada"_s});

    // Other ideas listed, or none searched: the list is made again.
    view.setSearch(u"cliente 3"_s);
    // "cliente 3" fits idea 3 and ideas 30 to 39, eleven instead of 40, so the rows cannot be
    // carried over.
    EXPECT_NE(view.content(), content);
    content = view.content();
    view.setSearch(QString());
    EXPECT_NE(view.content(), content);
    // With no search the plain preview is back. The idea on top is the last of 0 to 39, hence the
    // 39.
    EXPECT_EQ(secondLine(builtRow(view, shownFirst)), u"Mandar a proposta revisada pro cliente 39"_s);
}

// A letter taken back asks a query answered a moment ago: the same ideas come back, and once the ideas
// change, the earlier answers are not used for the new ones.
TEST_F(IdeasPageTest, AQueryTypedAgainListsTheIdeasAsTheyAreNow)
{
    QStringList ids;
    for (int i = 0; i < 30; ++i)
        ids.append(add(u"Ideia %1"_s.arg(i), u"Mandar pro cliente %1"_s.arg(i)));
    IdeasView view(*store, coordinator);
    showPage(view);
    view.setSearch(u"cliente 1"_s);
    const QStringList one = view.filteredIds();
    EXPECT_EQ(one.size(), 11);  // 1 and 10 to 19
    // Narrowing and then widening again leads back to the first query, whose answer must be the
    // same ids in the same order.
    view.setSearch(u"cliente 12"_s);
    EXPECT_EQ(view.filteredIds().size(), 1);
    view.setSearch(u"cliente 1"_s);
    EXPECT_EQ(view.filteredIds(), one);

    // Edited in place (as many ideas as before), then added.
    store->edit(ids.at(5), std::nullopt, u"Ligar pro cliente 12 de novo"_s);
    // The idea at index 5 now holds "cliente 12" too, so two match. Since its edit left the number
    // of ideas at 30, a check of the count alone would miss it and the earlier single answer would
    // come back.
    view.setSearch(u"cliente 12"_s);
    EXPECT_EQ(view.filteredIds().size(), 2);
    EXPECT_TRUE(view.filteredIds().contains(ids.at(5)));
    const QString added = add(u"Nova"_s, u"Ligar pro cliente 1 amanhã"_s);
    view.setSearch(u"cliente 1"_s);
    EXPECT_EQ(view.filteredIds().size(), 13);  // the eleven, the edited one and the new one
    EXPECT_TRUE(view.filteredIds().contains(added));
}

TEST_F(IdeasPageTest, DeleteTextsAndAWrittenIdeasDisabledAudioItems)
{
    // The three cover the different delete texts: the message mentions audio for the spoken idea
    // alone, and an idea without a title gets empty quotes.
    const QString spoken = add(u"Falada"_s, u"com áudio"_s, 30);
    const QString written = add(u"Escrita"_s, u"sem áudio"_s, std::nullopt);
    const QString untitled = add(QString(), u"sem título"_s, std::nullopt);
    IdeasView view(*store, coordinator);
    showPage(view);

    struct Case {
        QString id;
        QString title;
        QString message;
    };
    const Case cases[] = {
        {spoken, u"Delete “Falada”?"_s, u"The idea and its audio are deleted. This can't be undone."_s},
        {written, u"Delete “Escrita”?"_s, u"This can't be undone."_s},
        {untitled, u"Delete “”?"_s, u"This can't be undone."_s},
    };
    for (const Case& test : cases) {
        const DeleteAction action = deleteAction(*store, *store->record(test.id));
        EXPECT_EQ(action.title, test.title);
        EXPECT_EQ(action.message, test.message);
    }
    // In these lists "-" is a separator and brackets mark a disabled item. A written idea keeps
    // the audio items but cannot choose them, so both menus have the same shape.
    EXPECT_EQ(menuItems(builtRow(view, written)->menu()),
              (QStringList{u"Copy"_s, u"Edit"_s, u"-"_s, u"[Play audio]"_s, u"[Retry transcript]"_s, u"-"_s, u"Delete"_s}));
    EXPECT_EQ(menuItems(builtRow(view, spoken)->menu()),
              (QStringList{u"Copy"_s, u"Edit"_s, u"-"_s, u"Play audio"_s, u"Retry transcript"_s, u"-"_s, u"Delete"_s}));

    // A row's delete asks, then deletes only that idea.
    builtRow(view, written)->requestDelete();
    // The request only opens the question. The idea stays in the store until the box is answered,
    // and the box is looked up through the row that asked.
    QWidget* box = Confirmation::pending(builtRow(view, written));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->findChild<QLabel*>(u"title"_s)->text(), u"Delete “Escrita”?"_s);
    Confirmation::answer(box, true);
    settle();
    // What remains is newest first, with the written idea gone from the middle.
    EXPECT_EQ(store->syncIDs(), (QStringList{untitled, spoken}));
}

TEST_F(IdeasPageTest, NewIdeaOpensWithThePlaceholderAndLeavingAsksForATitle)
{
    // An older idea is needed so that the new one has a neighbour for the next button to go to.
    const QString older = add(u"Ideia antiga"_s, u"texto antigo"_s);
    IdeasView view(*store, coordinator);
    showPage(view);
    QTest::mouseClick(view.mainButton(), Qt::LeftButton);
    ASSERT_EQ(store->records().size(), 2);
    // The new idea is first in the store because it is the newest, which is how its id is found
    // here.
    const QString made = store->records().first().id;
    ASSERT_EQ(view.openID(), made);
    IdeaDetail* detail = view.detail();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->page()->titleField()->text(), u"New idea"_s);
    ASSERT_NE(detail->editor()->placeholder(), nullptr);
    EXPECT_EQ(detail->editor()->placeholder()->text(), u"Write your idea…"_s);
    EXPECT_TRUE(detail->editor()->placeholder()->isVisibleTo(detail));
    EXPECT_FALSE(detail->playButton()->isEnabled());
    EXPECT_EQ(detail->page()->subtitleLabel()->text(), page::dateAndTime(store->record(made)->date));
    EXPECT_TRUE(titler.requests.empty());  // opening asks nothing

    // Typed text reaches the record straight away, with no advance of the clock, and the first
    // letters hide the placeholder.
    QTest::keyClicks(detail->editor()->editor(), u"Comprar tinta azul"_s);
    EXPECT_FALSE(detail->editor()->placeholder()->isVisibleTo(detail));
    EXPECT_EQ(store->record(made)->text, u"Comprar tinta azul"_s);

    // Next leaves the new idea: its title is asked for, not the one now shown.
    QTest::mouseClick(detail->page()->nextButton(), Qt::LeftButton);
    EXPECT_EQ(view.openID(), older);
    // Exactly one request, holding the text just typed: the idea that was left is the one titled,
    // although another is already open when the request is checked.
    ASSERT_EQ(titler.requests.size(), 1u);
    EXPECT_EQ(titler.requests.front().input, u"Comprar tinta azul"_s);
    titler.answer(u"Tinta azul"_s);
    // The title is stored some time after the answer, so it is polled for up to five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(store->record(made)->title, u"Tinta azul"_s, 5000);

    // Going back to the list leaves the shown idea; "Ideia antiga" has its own title, so nothing is asked.
    QTest::mouseClick(view.detail()->page()->backButton(), Qt::LeftButton);
    EXPECT_EQ(view.detail(), nullptr);
    EXPECT_EQ(titler.requests.size(), 1u);
}

TEST_F(IdeasPageTest, LeavingThePageAsksForTheShownIdeasTitle)
{
    auto view = std::make_unique<IdeasView>(*store, coordinator);
    showPage(*view);
    view->addWritten();
    QTest::keyClicks(view->detail()->editor()->editor(), u"Plantar tomates"_s);
    // Destroying the view is itself the act under test: it must send the request for the open idea
    // while the store and titler still exist.
    view.reset();  // another section is chosen
    ASSERT_EQ(titler.requests.size(), 1u);
    EXPECT_EQ(titler.requests.front().input, u"Plantar tomates"_s);
}

TEST_F(IdeasPageTest, TwoIdeasEditedWithinTheDelayAreBothReported)
{
    // The second idea is newer and therefore above the first, so the next button leads from b to
    // a.
    const QString a = add(u"Primeira"_s, u"a"_s, std::nullopt);
    const QString b = add(u"Segunda"_s, u"b"_s, std::nullopt);
    IdeasView view(*store, coordinator);
    showPage(view);
    view.open(b);
    // Adding the ideas may already have been reported, so the list is emptied to leave the reports
    // of the edits below.
    sync.reports.clear();
    QTest::keyClicks(view.detail()->page()->titleField(), u"!"_s);
    QTest::mouseClick(view.detail()->page()->nextButton(), Qt::LeftButton);
    ASSERT_EQ(view.openID(), a);
    // Half the delay passes between the two edits, so the second falls while the first is still
    // waiting. Remembering just the latest edited idea would lose b.
    clock.advance(VoiceRecordStore::saveDelay / 2);
    // The cursor is moved to the end first so that "?" lands after "a" and gives "a?".
    view.detail()->editor()->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(view.detail()->editor()->editor(), u"?"_s);
    EXPECT_TRUE(sync.reportedIds(SyncKind::Idea).isEmpty());
    // By now one and a half delays have passed since the first edit and a whole one since the
    // second, so both are due.
    clock.advance(VoiceRecordStore::saveDelay);
    const QStringList reported = sync.reportedIds(SyncKind::Idea);
    EXPECT_TRUE(reported.contains(a));
    EXPECT_TRUE(reported.contains(b));
    EXPECT_EQ(store->record(b)->title, u"Segunda!"_s);
    EXPECT_EQ(store->record(a)->text, u"a?"_s);
    store->waitUntilWritten();  // saves go through the store's background writer
    const QByteArray file = contents(QDir(store->directory()).filePath(u"ideas.json"_s));
    EXPECT_TRUE(file.contains("Segunda!"));
}

TEST_F(IdeasPageTest, SubtitleAndPlayButtonOfASpokenIdea)
{
    // 75 seconds is 60 + 15, shown as "1 min 15 s". The second idea is there to be playing while
    // this page is open.
    const QString spoken = add(u"Falada"_s, u"texto"_s, 75);
    const QString other = add(u"Outra"_s, u"mais"_s, 10);
    IdeasView view(*store, coordinator);
    showPage(view);
    view.open(spoken);
    IdeaDetail* detail = view.detail();
    const QString date = page::dateAndTime(store->record(spoken)->date);
    EXPECT_EQ(detail->page()->subtitleLabel()->text(), date + u" · 1 min 15 s"_s);
    EXPECT_EQ(menuItems(detail->page()->menu()), (QStringList{u"Retry transcript"_s, u"-"_s, u"Delete"_s}));

    // Holding the answer keeps the retry under way, so the subtitle and the disabled menu item can
    // be looked at before release() lets it finish.
    transcriber.hold = true;
    choose(detail->page()->menu(), u"Retry transcript"_s);
    EXPECT_EQ(detail->page()->subtitleLabel()->text(), date + u" · 1 min 15 s · transcribing again…"_s);
    EXPECT_EQ(menuItems(detail->page()->menu()), (QStringList{u"[Retry transcript]"_s, u"-"_s, u"Delete"_s}));
    transcriber.release();
    QTRY_VERIFY_WITH_TIMEOUT(store->retrying().isEmpty(), 5000);

    // Another idea is playing, yet this page's button must still offer to play: it follows its own
    // idea and not whether anything plays. The click then takes playback over from the other one.
    store->togglePlay(other);
    EXPECT_EQ(detail->playButton()->symbol(), u"play.fill"_s);
    EXPECT_EQ(detail->playButton()->toolTip(), u"Play the audio"_s);
    QTest::mouseClick(detail->playButton(), Qt::LeftButton);
    EXPECT_EQ(store->playing(), spoken);
    EXPECT_EQ(detail->playButton()->symbol(), u"stop.fill"_s);
    EXPECT_EQ(detail->playButton()->toolTip(), u"Stop"_s);
}

}  // namespace

namespace {

TEST_F(IdeasPageTest, RecordTextIsNeverReadAsMarkup)
{
    const QString id = add(u"<b>Negrito</b>"_s, u"<img src=\"x\"> e <i>itálico</i>"_s);
    IdeasView view(*store, coordinator);
    showPage(view);
    auto* text = builtRow(view, id)->findChild<RowText*>();
    ASSERT_NE(text, nullptr);
    // A QLabel left at its default guesses from the text whether it is rich text, and this title
    // would be shown in bold without its tags. The format is therefore checked as well as the
    // text.
    EXPECT_EQ(text->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->titleLabel()->text(), u"<b>Negrito</b>"_s);
    EXPECT_EQ(text->secondLine()->text(), u"<img src=\"x\"> e <i>itálico</i>"_s);

    builtRow(view, id)->requestDelete();
    QWidget* box = Confirmation::pending(builtRow(view, id));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->findChild<QLabel*>(u"title"_s)->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->findChild<QLabel*>(u"title"_s)->text(), u"Delete “<b>Negrito</b>”?"_s);
    // Declined, so the idea is still there to be opened next.
    Confirmation::answer(box, false);

    view.open(id);
    EXPECT_EQ(view.detail()->page()->titleField()->text(), u"<b>Negrito</b>"_s);
    EXPECT_EQ(view.detail()->editor()->text(), u"<img src=\"x\"> e <i>itálico</i>"_s);
}

}  // namespace
