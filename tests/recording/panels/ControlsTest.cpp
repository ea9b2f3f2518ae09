#include "PanelsFixture.h"

#include "recording/panels/CountdownPanel.h"
#include "recording/panels/RecordingControls.h"
#include "ui/CorvaneButton.h"
#include "ui/PillControls.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

class Controls : public ::testing::Test, public PanelsRig {
protected:
    RecordingControls& controls() { return *windows->controls()->controls(); }
    // The toolbar opened and Record pressed, with that countdown.
    void startRecording(int countdown)
    {
        controller().setCountdown(countdown);
        controller().toggle();
        controller().record();
        QCoreApplication::processEvents();
    }
    // What the pill shows: the clock's text (dimmed or live), the status line and the buttons.
    struct Shown {
        QString clock;
        bool live = false;
        QString status;
        bool buttons = false;
        QString card;
    };
    Shown shown()
    {
        RecordingControls& view = controls();
        Shown result;
        if (!view.clock()->isHidden()) {
            result.clock = view.clock()->text();
            result.live = view.clock()->isLive();
        }
        if (!view.status()->isHidden())
            result.status = view.status()->text();
        result.buttons = !view.controls()->buttons().constFirst()->isHidden();
        result.card = view.cardTitle();
        return result;
    }
};

TEST_F(Controls, ThePillFollowsTheRecording)
{
    startRecording(0);
    RecordingController& subject = controller();
    ASSERT_EQ(kind(), RecordingState::Kind::Recording) << feedback.join(u'|').toStdString();
    ASSERT_TRUE(windows->controls() && windows->controls()->isVisible());
    advance(std::chrono::milliseconds(65900));
    controls().clock()->setSeconds(-1);  // whatever it showed, the next tick reads the controller
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown().clock == u"1:05"_s; }, 10000)) << shown().clock.toStdString();
    Shown now = shown();
    EXPECT_EQ(now.clock, u"1:05"_s);
    EXPECT_TRUE(now.live);
    EXPECT_TRUE(now.status.isEmpty());
    EXPECT_TRUE(now.buttons);
    EXPECT_FALSE(controls().controls()->isPaused());
    saveRender(*windows->controls(), u"pill-recording"_s);

    subject.pause();
    now = shown();
    EXPECT_EQ(now.clock, u"1:05"_s);
    EXPECT_FALSE(now.live);
    EXPECT_TRUE(controls().controls()->isPaused());
    advance(std::chrono::seconds(30));
    QTest::qWait(1100);
    EXPECT_EQ(shown().clock, u"1:05"_s);  // a paused clock does not advance

    // Both confirmations asked for: only the delete card.
    subject.resume();
    subject.askRestart();
    EXPECT_EQ(shown().card, u"Restart this recording?"_s);
    subject.askDiscard();
    ASSERT_TRUE(subject.confirmingDiscard() && subject.confirmingRestart());
    EXPECT_EQ(shown().card, u"Delete this recording?"_s);
    int cardsShown = 0;
    for (ConfirmationCard* card : controls().findChildren<ConfirmationCard*>())
        cardsShown += card->isVisibleTo(&controls()) ? 1 : 0;
    EXPECT_EQ(cardsShown, 1);
    ASSERT_TRUE(controls().card());
    EXPECT_EQ(controls().card()->y(), RecordingControls::cardTop);
    // The card takes clicks too; the space between pill and card does not.
    EXPECT_TRUE(windows->controls()->drawnShape().contains(controls().card()->geometry().center()));
    EXPECT_FALSE(windows->controls()->drawnShape().contains(QPoint(2, 60)));
    saveRender(*windows->controls(), u"pill-paused-delete-card"_s);

    // Its Delete button discards: the card goes, the pill leaves.
    clickThroughWindow(controls().card()->confirmButton());
    QTest::qWait(10);
    EXPECT_TRUE(controls().cardTitle().isEmpty());
    settle();
    EXPECT_EQ(kind(), RecordingState::Kind::Idle);
    EXPECT_FALSE(windows->controls()->isVisible());
}

TEST_F(Controls, StatusLinesBeforeAndAfterTheRecording)
{
    script.hold = true;  // the recorder's start and stop wait for the test
    startRecording(0);
    ASSERT_EQ(kind(), RecordingState::Kind::Starting);
    Shown now = shown();
    EXPECT_TRUE(now.clock.isEmpty());
    EXPECT_EQ(now.status, u"Starting…"_s);
    EXPECT_FALSE(now.buttons);

    script.releaseOne();
    ASSERT_EQ(kind(), RecordingState::Kind::Recording);
    controller().stop();
    QCoreApplication::processEvents();
    ASSERT_EQ(kind(), RecordingState::Kind::Saving);
    now = shown();
    EXPECT_TRUE(now.clock.isEmpty());
    EXPECT_EQ(now.status, u"Saving…"_s);
    EXPECT_FALSE(now.buttons);
    saveRender(*windows->controls(), u"pill-saving"_s);
    script.releaseAll();
    QCoreApplication::processEvents();
    ASSERT_EQ(kind(), RecordingState::Kind::Idle);
    // Idle while still shown: the mark and the divider alone.
    now = shown();
    EXPECT_TRUE(now.clock.isEmpty());
    EXPECT_TRUE(now.status.isEmpty());
    EXPECT_FALSE(now.buttons);
}

TEST_F(Controls, TheCountdownCountsAndEmptiesWhenItEnds)
{
    startRecording(3);
    ASSERT_EQ(kind(), RecordingState::Kind::Countdown);
    CountdownPanel* panel = windows->countdown();
    ASSERT_TRUE(panel && panel->isVisible());
    EXPECT_EQ(panel->countdown()->number(), u"3"_s);
    EXPECT_EQ(panel->size(), QSize(280, 210));
    // Clicks pass through the card.
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowTransparentForInput);
    saveRender(*panel, u"countdown"_s);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(panel->countdown()->number(), u"2"_s);
    EXPECT_FALSE(windows->toolbar()->isVisible());
    // Esc during the countdown: the toolbar comes back, the number goes.
    controller().escape();
    QCoreApplication::processEvents();
    EXPECT_EQ(kind(), RecordingState::Kind::Configuring);
    EXPECT_TRUE(panel->countdown()->number().isEmpty());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(windows->toolbar()->isVisible());
}

}  // namespace
}  // namespace corvane::test
