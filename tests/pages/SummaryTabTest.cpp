/*
 * Checks the tab that shows a note's summary: the state it picks from the record and the store,
 * its buttons, the copied mark and the layout. A test opens the store, saves a note and builds the
 * tab from the saved record. A click on generate or regenerate goes through the store, and the
 * request waits in summaryReplies until the test sets its answer and settles. Where a new summary
 * must show, the saved record is then handed to the tab with setRecord. Whether a language model
 * is missing is state shared by all tabs, so the tests that change it put it back.
 */
#include "NotesPageFixture.h"

#include "pages/MeetingActions.h"
#include "pages/PageSupport.h"
#include "speech/LanguageModelStatus.h"
#include "ui/CorvaneButton.h"

#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class SummaryTabTest : public NotesPageFixture {};

TEST_F(SummaryTabTest, StateFollowsTheStoreFirstMatchWins)
{
    openStore();
    const QString canSay = u"Get the gist, the decisions, the next steps and what's still open, from the transcript and your thoughts."_s;
    const QString cannotSay = u"This note has no transcript and nothing written, so there's nothing to summarize."_s;
    // One note and what its tab must show. The transcript flag gives the note a single spoken
    // line, and summarizing starts a request that stays unanswered while the tab is checked.
    struct Case {
        const char* name;
        std::optional<QString> summary;
        QString notes;
        bool transcript;
        bool summarizing;
        SummaryTab::State state;
        QString message;  // the placeholder's message, for the no-summary state
    };
    // The rows fix the order of the rules. A running request wins over a stored summary, and an
    // empty summary counts as none while one of three spaces counts as a summary. Notes of blanks
    // only count as nothing written, so they get the other message.
    const Case cases[] = {
        {"written", std::nullopt, u"algo"_s, false, false, SummaryTab::State::NoSummary, canSay},
        {"spoken", std::nullopt, QString(), true, false, SummaryTab::State::NoSummary, canSay},
        {"nothing", std::nullopt, u" \n\t "_s, false, false, SummaryTab::State::NoSummary, cannotSay},
        {"empty summary", u""_s, u"algo"_s, false, false, SummaryTab::State::NoSummary, canSay},
        {"spaces", u"   "_s, QString(), false, false, SummaryTab::State::Summary, {}},
        {"summary", u"## Resumo"_s, u"algo"_s, false, false, SummaryTab::State::Summary, {}},
        {"running", u"## Resumo"_s, u"algo"_s, false, true, SummaryTab::State::Summarizing, {}},
    };
    int index = 0;
    for (const Case& test : cases) {
        // The index completes the time in the id, from 2026-01-01-090000 to 2026-01-01-090006, so
        // each case has a note of its own in the one store.
        Record record = note(u"2026-01-01-09000"_s + QString::number(index++), u"Alfa"_s, 2,
                             test.transcript ? QList<std::pair<double, QString>>{{1, u"oi"_s}}
                                             : QList<std::pair<double, QString>>{});
        record.summary = test.summary;
        record.notes = test.notes;
        store->save(record);
        if (test.summarizing)
            store->summarize(record);
        SummaryTab tab(*store, *store->record(record.id), services());
        EXPECT_EQ(tab.state(), test.state) << test.name;
        if (test.state == SummaryTab::State::NoSummary) {
            EXPECT_TRUE(labelTexts(&tab).contains(u"No summary yet"_s)) << test.name;
            EXPECT_TRUE(labelTexts(&tab).contains(test.message)) << test.name;
            // The button exists exactly when there is something to summarize, which the expected
            // message already tells.
            EXPECT_EQ(tab.generateButton() != nullptr, test.message == canSay) << test.name;
        }
        if (test.state == SummaryTab::State::Summary) {
            ASSERT_NE(tab.markdown(), nullptr);
            EXPECT_EQ(tab.header()->text(), QString()) << test.name;  // no summarizedAt: empty, buttons stay
            EXPECT_NE(tab.copyButton(), nullptr);
            EXPECT_NE(tab.regenerateButton(), nullptr);
        }
        if (test.state == SummaryTab::State::Summarizing) {
            EXPECT_TRUE(labelTexts(&tab).contains(u"Summarizing…"_s));
            EXPECT_EQ(tab.generateButton(), nullptr);
            EXPECT_EQ(tab.regenerateButton(), nullptr);
        }
    }
    // The running case left its request open. It is answered here so that nothing is still waiting
    // when the test ends.
    for (auto& reply : summaryReplies)
        reply.set(Error{ErrorCode::Network, u"offline"_s});
    settle();
}

TEST_F(SummaryTabTest, GenerateShowsProgressThenTheErrorOnlyWithoutASummary)
{
    openStore();
    Record record = note(u"2026-01-01-090000"_s, u"Alfa"_s, 2);
    record.notes = u"decidimos o orçamento"_s;
    store->save(record);
    SummaryTab tab(*store, *store->record(record.id), services());
    QTest::mouseClick(tab.generateButton(), Qt::LeftButton);
    // There is no settle before this check: the tab must turn to its progress state within the
    // click, before any reply.
    EXPECT_EQ(tab.state(), SummaryTab::State::Summarizing);
    // Replies are numbered in the order of the requests: 0 is this first try, 1 the second, 2 the
    // regeneration.
    summaryReplies.at(0).set(Error{ErrorCode::Network, u"offline"_s});
    settle();
    EXPECT_EQ(tab.state(), SummaryTab::State::NoSummary);
    ASSERT_NE(tab.error(), nullptr);
    // The tab shows the store's fixed sentence, not the "offline" detail of the error.
    EXPECT_EQ(tab.error()->text(), MeetingStore::summaryFailed);

    QTest::mouseClick(tab.generateButton(), Qt::LeftButton);
    summaryReplies.at(1).set(u"## Decisões\n- orçamento"_s);
    settle();
    // The stored record now has the summary and its summarizedAt, from which the header takes its
    // time.
    tab.setRecord(*store->record(record.id));
    EXPECT_EQ(tab.state(), SummaryTab::State::Summary);
    EXPECT_EQ(tab.header()->text(), u"Generated "_s + page::dateAndTime(*store->record(record.id)->summarizedAt));

    // A failed regeneration leaves the older summary, with no error on this tab.
    QTest::mouseClick(tab.regenerateButton(), Qt::LeftButton);
    EXPECT_EQ(tab.state(), SummaryTab::State::Summarizing);
    summaryReplies.at(2).set(Error{ErrorCode::Network, u"offline"_s});
    settle();
    EXPECT_EQ(tab.state(), SummaryTab::State::Summary);
    EXPECT_EQ(tab.error(), nullptr);
    // The failure is still kept in the store. The tab leaves it out because there is a summary to
    // show.
    EXPECT_TRUE(store->summaryErrors().contains(record.id));
}

// The language model status is one object for the whole process, so a test that sets it to missing
// would carry over into the tests after it.
class NoLanguageModelNotePage : public NotesPageFixture {
protected:
    void TearDown() override
    {
        // Done in TearDown and not at the end of the test, because this also runs when a failed
        // ASSERT leaves the body early.
        LanguageModelStatus::shared().setMissing(false);
        NotesPageFixture::TearDown();
    }
};

// The gateway says no language model is set up while a summary is asked for: the note carries no
// failure, and its page says once why there is no summary and offers nothing that cannot help.
TEST_F(NoLanguageModelNotePage, ThePageSaysWhyAndOffersNoSummaryToTryAgain)
{
    openStore();
    Record record = note(u"2026-01-01-090000"_s, u"Alfa"_s, 2, {{1, u"oi"_s}});
    store->save(record);
    // The second note already has a summary, so the missing model can be checked on both kinds of
    // tab: one with nothing to show and one with something to keep.
    Record summarized = note(u"2026-01-01-080000"_s, u"Beta"_s, 2, {{1, u"oi"_s}});
    summarized.summary = u"## Resumo\nAntes."_s;
    store->save(summarized);
    SummaryTab tab(*store, *store->record(record.id), services());
    SummaryTab kept(*store, *store->record(summarized.id), services());
    // Both buttons have to be there first, or their absence further down would prove nothing.
    ASSERT_NE(tab.generateButton(), nullptr);
    ASSERT_NE(kept.regenerateButton(), nullptr);

    QTest::mouseClick(tab.generateButton(), Qt::LeftButton);
    // Set before the reply arrives, so the model is already known to be missing when the store
    // handles the error. The network error in the test above is kept as a failure; this one must
    // not be.
    LanguageModelStatus::shared().setMissing(true);  // as the summarizer learns it from the reply
    summaryReplies.at(0).set(Error{ErrorCode::BadReply, u"HTTP 503: no_language_model"_s, 503});
    settle();
    EXPECT_EQ(tab.state(), SummaryTab::State::NoSummary);
    EXPECT_FALSE(store->summaryErrors().contains(record.id));
    EXPECT_EQ(tab.error(), nullptr);
    // The note still has its transcript, which would otherwise bring the button back after a
    // failed try.
    EXPECT_EQ(tab.generateButton(), nullptr);
    EXPECT_TRUE(labelTexts(&tab).contains(LanguageModelStatus::explanation()));
    EXPECT_FALSE(labelTexts(&tab).join(u' ').contains(u"Try again"_s));
    // A summary made before stays readable, with nothing to make it again.
    EXPECT_EQ(kept.state(), SummaryTab::State::Summary);
    EXPECT_NE(kept.copyButton(), nullptr);
    // Nobody clicked in this tab or gave it a new record, so it must follow the shared status by
    // itself.
    EXPECT_EQ(kept.regenerateButton(), nullptr);

    // The note menu offers no summary either; the transcript can still be retried.
    QMenu menu;
    fillMeetingMenu(menu, *store, record.id, {});
    QStringList titles;
    for (const QAction* action : menu.actions())
        titles << action->text();
    // The whole list is compared, so a summary entry under any title would fail here too.
    EXPECT_EQ(titles, QStringList{u"Retry transcript"_s});

    // Once the service answers again, everything is offered as before.
    LanguageModelStatus::shared().setMissing(false);
    // Both tabs are the ones made at the start, and there is no settle: the buttons must return
    // within the setMissing call.
    EXPECT_NE(tab.generateButton(), nullptr);
    EXPECT_NE(kept.regenerateButton(), nullptr);
}

TEST_F(SummaryTabTest, CopyPutsTheRawMarkdownAndCopiedEndsAfterTheFirstClick)
{
    openStore();
    Record record = note(u"2026-01-01-090000"_s, u"Alfa"_s, 2);
    // Heading, bold and link marks are in the text so that copying the rendered words instead of
    // the source would show.
    record.summary = u"## Resumo\n- **feito** [link](https://x.example)"_s;
    store->save(record);
    SummaryTab tab(*store, record, services());
    QTest::mouseClick(tab.copyButton(), Qt::LeftButton);
    EXPECT_EQ(copies, QStringList{*record.summary});
    EXPECT_EQ(tab.copyButton()->text(), u"Copied"_s);
    // The second click comes 800 ms after the first and must not restart the time: at 800 + 399 =
    // 1199 ms the mark still stands, and at 1200 ms it ends. A restart would have kept it until
    // 2000 ms.
    clock.advance(800ms);
    QTest::mouseClick(tab.copyButton(), Qt::LeftButton);
    clock.advance(399ms);
    EXPECT_TRUE(tab.copied());
    clock.advance(1ms);  // 1.2 s after the first click
    EXPECT_FALSE(tab.copied());
    EXPECT_EQ(tab.copyButton()->text(), u"Copy"_s);
    // This reaches 2000 ms, when a timer started by the second click would run out. Nothing may
    // change then.
    clock.advance(800ms);
    EXPECT_FALSE(tab.copied());
}

// The summary joins its scroll area only once the tab has its size: shown, or made again while shown,
// it fills the area's width and scrolls when it is taller.
TEST_F(SummaryTabTest, TheSummaryFillsItsScrollAreaWhenShownAndWhenMadeAgainWhileShown)
{
    openStore();
    Record record = note(u"2026-01-01-090000"_s, u"Alfa"_s, 2);
    QString summary = u"## Resumo"_s;
    // Sixty items make the summary far taller than the 400 pixel tab, so the scroll bar must have
    // a range.
    for (int line = 0; line < 60; ++line)
        summary += u"\n- item %1 da lista de decisões da reunião"_s.arg(line);
    record.summary = summary;
    store->save(record);
    SummaryTab tab(*store, *store->record(record.id), services());
    // The widgets are looked up on each call because a new summary may bring new ones. A failed
    // ASSERT leaves only this lambda, not the test.
    const auto expectFilled = [&](const char* when) {
        auto* scroll = tab.findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr) << when;
        ASSERT_NE(tab.markdown(), nullptr) << when;
        EXPECT_EQ(scroll->widget(), tab.markdown()->parentWidget()) << when;
        EXPECT_TRUE(tab.markdown()->isVisible()) << when;
        EXPECT_EQ(tab.markdown()->width(), scroll->viewport()->width()) << when;
        // The height needed depends on the width, so it is asked for at the width the text really
        // has. Anything less would cut off the last lines.
        EXPECT_GE(tab.markdown()->height(), tab.markdown()->heightForWidth(tab.markdown()->width())) << when;
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << when;
    };
    tab.resize(700, 400);
    tab.show();
    settle();
    expectFilled("shown");

    // The tab stays shown from here on, so the new summary has to find its size without a show
    // event to prompt it.
    QTest::mouseClick(tab.regenerateButton(), Qt::LeftButton);
    summaryReplies.at(0).set(summary + u"\n- mais um"_s);
    settle();
    tab.setRecord(*store->record(record.id));
    // A second settle is needed because setRecord brings in the new text, and the summary joins
    // its scroll area only after that.
    settle();
    ASSERT_EQ(tab.state(), SummaryTab::State::Summary);
    expectFilled("made again");
}

}  // namespace
