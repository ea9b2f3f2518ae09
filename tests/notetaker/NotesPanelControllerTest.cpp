/*
 * Drives the notes panel as a user and a window manager do, with clicks, keys and close events,
 * then checks the controller's state, what the panel shows and the note saved on disk. Capture
 * signals and widget input go through the controller to the views, and questions go on through the
 * summarizer and the gateway to a scripted chat server. That server answers by a clock the test
 * moves, so the order in which replies come is fixed.
 */
#include "NotetakerHarness.h"

#include "notetaker/panels/AskView.h"
#include "notetaker/panels/NotesPanel.h"
#include "notetaker/panels/NotesView.h"
#include "notetaker/panels/NotesViewParts.h"
#include "notetaker/panels/TranscriptView.h"
#include "speech/ChatTestSupport.h"
#include "speech/ScriptedGateway.h"
#include "speech/Summarizer.h"
#include "support/ScriptedServer.h"
#include "ui/BusySpinner.h"
#include "ui/Motion.h"
#include "ui/PillControls.h"
#include "ui/SelectionControls.h"
#include "ui/CorvaneButton.h"

#include <qpa/qwindowsysteminterface.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::NotetakerHarness;

// The real panel over the real controller, whose capture and language model are faked.
class NotesPanelOverController : public ::testing::Test {
protected:
    NotesPanelOverController()
    {
        Motion::setEnabled(false);
        // Set before any note starts, because the panel the tests look at is the one the
        // controller makes through this factory.
        h.controller->setNotesPanelFactory(NotesPanel::factory(h.defaults));
    }
    // Motion is one setting for the whole process, so it goes back on for the tests that run after
    // this one.
    ~NotesPanelOverController() override { Motion::setEnabled(true); }

    // The cast is unchecked and view() dereferences the result, so both are for use once
    // startOrShow() has made the panel.
    [[nodiscard]] NotesPanel* panel() const { return static_cast<NotesPanel*>(h.controller->existingNotesPanel()); }
    [[nodiscard]] NotesView& view() const { return *panel()->view(); }
    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

    // Declaration order matters: each member is built from the ones above it, and h, which holds a
    // pointer to the summarizer, is destroyed first.
    ManualClock serverClock;
    test::ScriptedServer server{serverClock};
    test::ScriptedGateway gateway{server.url(), serverClock};
    Summarizer summarizer{gateway};
    NotetakerHarness h{{.countingTracks = true, .summarizer = &summarizer}};
};

TEST_F(NotesPanelOverController, ANoteShowsItsRowsAndEndsThroughTheCard)
{
    h.controller->startOrShow();
    ASSERT_NE(panel(), nullptr);
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_EQ(panel()->height(), 660);
    EXPECT_TRUE(view().timer()->isVisibleTo(panel()));

    h.controller->setSelectedTab(LiveTab::Transcript);
    // Sent out of order on purpose: the partial first, then the segment at 2 s, then the one at 1
    // s. The rows come out by start time, with the partial last as pending.
    Q_EMIT h.capture.partialReceived(Speaker::Others, u"so about"_s, h.currentId());
    Q_EMIT h.capture.segmentReceived(TranscriptSegment::make(Speaker::You, 2, u"Hello there"_s), h.currentId());
    Q_EMIT h.capture.segmentReceived(TranscriptSegment::make(Speaker::Others, 1, u"Hi"_s), h.currentId());
    const QList<TranscriptView::Row> rows = view().transcriptView()->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.at(0).text, u"Hi"_s);
    EXPECT_EQ(rows.at(1).text, u"Hello there"_s);
    EXPECT_TRUE(rows.at(2).pending);

    // The first click opens the card and leaves the note recording; the note ends with the click
    // on the card's own button.
    click(view().controls()->buttons().at(0));
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Recording);
    ASSERT_NE(view().card(), nullptr);
    const QString id = h.currentId();
    click(view().card()->confirmButton());
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Idle);
    EXPECT_FALSE(panel()->isVisible());
    const std::optional<QJsonObject> saved = h.savedNote(id);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->contains(u"endedAt"_s));
}

TEST_F(NotesPanelOverController, TheWindowManagersCloseAsksToEndARunningNoteAndHidesAnIdlePanel)
{
    // The window manager's close comes from the windowing system.
    const auto closeFromWindowManager = [this] {
        // Synchronous delivery handles the event before the call returns, so its result tells
        // whether the close was accepted and the state can be checked on the next line.
        return QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
            panel()->windowHandle());
    };
    h.controller->startOrShow();
    EXPECT_FALSE(closeFromWindowManager());
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_TRUE(h.controller->confirmingEnd());
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Recording);
    h.controller->endNote();
    h.controller->showNotesPanel();
    EXPECT_TRUE(closeFromWindowManager());
    EXPECT_FALSE(panel()->isVisible());
}

// Quitting closes every window from within the application; a running note's panel does not stop it.
TEST_F(NotesPanelOverController, TheApplicationsOwnCloseIsNeverRefused)
{
    h.controller->startOrShow();
    ASSERT_TRUE(panel()->isVisible());
    EXPECT_TRUE(panel()->close());
    EXPECT_FALSE(h.controller->confirmingEnd());
}

TEST_F(NotesPanelOverController, BlankReturnAddsNothingAndALateReplyStaysOutOfTheNextNote)
{
    h.controller->startOrShow();
    h.controller->setSelectedTab(LiveTab::Ask);
    AskView* ask = view().askView();
    QTest::keyClicks(ask->field(), u"   "_s);
    QTest::keyClick(ask->field(), Qt::Key_Return);
    EXPECT_TRUE(h.controller->askMessages().isEmpty());
    EXPECT_TRUE(ask->bubbles().isEmpty());
    h.controller->setSelectedTab(LiveTab::Ask);

    server.script(test::groqChat, {200, test::chatReply(u"About the old call."_s), "application/json", 1s});
    ask->field()->clear();
    QTest::keyClicks(ask->field(), u"Old question"_s);
    QTest::keyClick(ask->field(), Qt::Key_Return);
    // The question must have reached the server before the note ends, or there would be no late
    // reply to keep out.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(ask->bubbles().size(), 1);
    h.controller->endNote();
    click(view().startButton());  // the footer's Start begins the next note
    ASSERT_EQ(h.controller->state(), NotetakerController::State::Recording);
    EXPECT_TRUE(ask->bubbles().isEmpty());
    h.controller->setSelectedTab(LiveTab::Ask);

    server.script(test::groqChat, {200, test::chatReply(u"About the new call."_s), "application/json", 5s});
    QTest::keyClicks(ask->field(), u"New question"_s);
    click(ask->sendButton());
    ASSERT_TRUE(server.waitForRequests(2));
    // Neither question has had its reply yet, as the server's clock has not moved: one is due at 1
    // s, the other at 5 s. The first advance releases the old reply alone, and 4 s more release
    // the new one.
    QSignalSpy replies(&gateway.recording, &QNetworkAccessManager::finished);
    serverClock.advance(1s);
    // Waits for the old reply itself to finish; checked earlier, the single bubble would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.count() == 1; }, 10000));
    EXPECT_EQ(ask->bubbles().size(), 1);
    EXPECT_TRUE(ask->spinner()->isVisibleTo(panel()));
    EXPECT_FALSE(ask->sendButton()->isEnabled());

    serverClock.advance(4s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ask->bubbles().size() == 2; }, 10000));
    EXPECT_FALSE(ask->spinner()->isVisibleTo(panel()));
}

}  // namespace
}  // namespace corvane
