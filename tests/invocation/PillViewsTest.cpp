#include "invocation/ListeningModel.h"
#include "invocation/PillViews.h"

#include "ui/Appearance.h"
#include "ui/Motion.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QBackingStore>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr double pi = 3.14159265358979323846;

// The target height a bar moves toward, written out independently of the view code.
double target(double t, float level, int i)
{
    const double bulge = 0.35 + 0.65 * std::cos(std::abs(i - 5.5) / 6 * pi / 2);
    const double ripple = 0.78 + 0.16 * std::sin(2 * pi * 1.1 * t + 0.55 * i) + 0.06 * std::sin(2 * pi * 2.3 * t + 0.935 * i);
    return std::min(level * bulge * ripple, 1.0) * 16 + 2;
}

TEST(Waveform, BarsSettleWithinTheirBandsForAHeldLevel)
{
    EXPECT_NEAR(Waveform::WaveMotion::bulge[0], 0.435, 0.001);
    EXPECT_NEAR(Waveform::WaveMotion::bulge[5], 0.994, 0.001);

    struct Band {
        int bar;
        double low;
        double high;
    };
    Waveform::WaveMotion motion;
    double t = 800'000'000;
    for (int frame = 0; frame < 120; ++frame, t += 1.0 / 60)
        motion.advance(t, 1.0f);
    double lowest[12];
    double highest[12];
    std::fill(std::begin(lowest), std::end(lowest), 100.0);
    std::fill(std::begin(highest), std::end(highest), 0.0);
    for (int frame = 0; frame < 60 * 20; ++frame, t += 1.0 / 60) {
        const auto& heights = motion.advance(t, 1.0f);
        for (int i = 0; i < 12; ++i) {
            lowest[i] = std::min(lowest[i], heights[i]);
            highest[i] = std::max(highest[i], heights[i]);
        }
    }
    for (const Band band : {Band{5, 10.9, 17.9}, Band{6, 10.9, 17.9}, Band{0, 5.9, 9.0}, Band{11, 5.9, 9.0}}) {
        SCOPED_TRACE(band.bar);
        // The target ripples between the band's ends; the slow fall keeps the bars off the bottom.
        EXPECT_GE(lowest[band.bar], band.low - 0.05);
        EXPECT_LE(highest[band.bar], band.high + 0.05);
        EXPECT_NEAR(highest[band.bar], band.high, 0.25);
    }

    // Silence brings every bar back to 2.
    for (int frame = 0; frame < 600; ++frame, t += 1.0 / 60)
        motion.advance(t, 0.0f);
    for (double h : motion.heights())
        EXPECT_NEAR(h, 2.0, 1e-6);
}

TEST(Waveform, BarsRiseFastFallSlowlyAndAStalledFrameCountsAsFiftyMilliseconds)
{
    struct Case {
        const char* name;
        float from;
        float to;
        double dt;
        double rate;
    };
    const Case cases[] = {
        {"rise", 0.0f, 1.0f, 0.02, 25},
        {"fall", 1.0f, 0.0f, 0.02, 8},
        {"stalled rise", 0.0f, 1.0f, 0.7, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Waveform::WaveMotion motion;
        double t = 800'000'000;
        for (int frame = 0; frame < 600; ++frame, t += 1.0 / 60)
            motion.advance(t, c.from);
        const auto before = motion.heights();
        const double next = t - 1.0 / 60 + c.dt;
        const auto& after = motion.advance(next, c.to);
        for (int i = 0; i < 12; ++i) {
            const double goal = target(next, c.to, i);
            const double moved = (after[i] - before[i]) / (goal - before[i]);
            EXPECT_NEAR(moved, 1 - std::exp(-c.rate * std::min(c.dt, 0.05)), 1e-5) << "bar " << i;
        }
    }
    // The first frame has no elapsed time, so the bars start flat.
    Waveform::WaveMotion fresh;
    for (double h : fresh.advance(800'000'000, 1.0f))
        EXPECT_EQ(h, 2.0);
}

// A beat on a pinned clock: `frames` counts the frames drawn; the timer's own firing is waited for in
// real time, with the pinned clock set to the moment it stands for.
struct Beat {
    qint64 now = 0;
    int frames = 0;
    std::function<void()> onFrame;
    FrameBeat beat{16, [this] {
                       ++frames;
                       if (onFrame)
                           onFrame();
                   }};
    Beat() { beat.setClock([this] { return now; }); }
    // A report at `at`, and the frame it is followed by, if any, before the next frame of the timer.
    void reportAt(qint64 at)
    {
        now = at;
        beat.reported();
        QCoreApplication::processEvents();
    }
    // The timer's frame, standing for `at`.
    bool timerFrameAt(qint64 at)
    {
        now = at;
        const int before = frames;
        return QTest::qWaitFor([&] { return frames > before; }, 1000);
    }
};

TEST(FrameBeat, WhileReportsComeTwoFramesApartEveryOtherFrameIsDrawnOnOne)
{
    Beat b;
    b.beat.start();
    b.reportAt(0);
    EXPECT_EQ(b.frames, 1) << "no frame yet: the report draws one";
    b.reportAt(33);
    EXPECT_EQ(b.frames, 2);
    // Halfway to the next report.
    EXPECT_GE(b.beat.remaining(), 15);
    EXPECT_LE(b.beat.remaining(), 17);
    ASSERT_TRUE(b.timerFrameAt(50));
    // The next is the report's, or 4 ms after it is due when it does not come.
    EXPECT_GE(b.beat.remaining(), 19);
    EXPECT_LE(b.beat.remaining(), 20);
    b.reportAt(66);
    EXPECT_EQ(b.frames, 4);
    // A second input reported with the first is the same report.
    b.reportAt(67);
    EXPECT_EQ(b.frames, 4);
    EXPECT_GE(b.beat.remaining(), 15);
    EXPECT_LE(b.beat.remaining(), 17);
    ASSERT_TRUE(b.timerFrameAt(83));
    // The report does not come: its frame is drawn anyway, and the beat falls back to 16 ms.
    ASSERT_TRUE(b.timerFrameAt(103));
    EXPECT_GE(b.beat.remaining(), 15);
    EXPECT_LE(b.beat.remaining(), 16);
}

TEST(FrameBeat, IrregularReportsKeepTheBeatAndAReportJustAfterAFrameDrawsNothing)
{
    const struct {
        qint64 previousReport;  // -1: none
        qint64 lastFrame;       // drawn by the timer at this time
        qint64 report;
        bool drawn;
    } cases[] = {
        {-1, 10, 30, true},   // the first report
        {-1, 10, 15, false},  // 5 ms after a frame
        {0, 210, 218, true},  // half a frame after one
        {0, 210, 217, false},
        {0, 100, 105, false},
    };
    for (const auto& c : cases) {
        Beat b;
        if (c.previousReport != -1)
            b.reportAt(c.previousReport);  // stopped: recorded, nothing drawn
        EXPECT_EQ(b.frames, 0);
        b.beat.start();
        ASSERT_TRUE(b.timerFrameAt(c.lastFrame));
        b.reportAt(c.report);
        EXPECT_EQ(b.frames, c.drawn ? 2 : 1) << c.previousReport << " " << c.lastFrame << " " << c.report;
        // Far from two frames apart: the plain beat.
        EXPECT_LE(b.beat.remaining(), 16);
    }
}

TEST(FrameBeat, AFrameThatStopsTheBeatLeavesItStopped)
{
    Beat b;
    b.onFrame = [&] { b.beat.stop(); };
    b.beat.start();
    ASSERT_TRUE(b.timerFrameAt(16));
    EXPECT_FALSE(b.beat.isActive());
    EXPECT_EQ(b.beat.remaining(), -1);
    b.reportAt(100);
    EXPECT_EQ(b.frames, 1);
}

TEST(ScreenFit, AToastBesideTheCapsuleStaysInsideTheScreen)
{
    struct Case {
        double left;
        double right;
        double dx;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case c : {Case{400, 100, -50}, Case{100, 400, 50}, Case{100, 100, -50}, Case{150, 150, 0},
                         Case{inf, inf, 0}}) {
        SCOPED_TRACE(testing::Message() << c.left << "/" << c.right);
        EXPECT_DOUBLE_EQ(screenFitOffset(300, {c.left, c.right}), c.dx);
    }
}

class PillViews : public ::testing::Test {
protected:
    // The end of every change at once; the transitions have their own tests.
    PillViews()
    {
        Motion::setEnabled(false);
        view.setClock([this] { return now; });
    }
    ~PillViews() override { Motion::setEnabled(true); }

    [[nodiscard]] QRect rectOf(const QWidget* widget) const
    {
        return QRect(widget->mapTo(&view, QPoint(0, 0)), widget->size());
    }
    // Within half a pixel of the panel's centre (odd sizes can't sit exactly on it).
    void expectCentred(const QWidget* widget, bool vertically = true) const
    {
        const QPointF centre = QRectF(rectOf(widget)).center();
        EXPECT_NEAR(centre.x(), 260, 0.5);
        if (vertically) {
            EXPECT_NEAR(centre.y(), 110, 0.5);
        }
    }

    ListeningModel model;
    PillView view{model};
    QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC);
};

TEST_F(PillViews, HandsFreeListeningEndsWithTheButtonsAndPushToTalkWithEmptySpace)
{
    int cancelled = 0;
    int confirmed = 0;
    model.setOnCancel([&] { ++cancelled; });
    model.setOnConfirm([&] { ++confirmed; });

    model.setState(PillState::listening(true));
    auto* handsFree = qobject_cast<ListeningCapsule*>(view.pill());
    ASSERT_NE(handsFree, nullptr);
    ASSERT_NE(handsFree->doneButton(), nullptr);
    EXPECT_EQ(handsFree->cancelButton()->toolTip(), u"Cancel"_s);
    EXPECT_EQ(handsFree->doneButton()->toolTip(), u"Done"_s);
    EXPECT_EQ(handsFree->width(), handsFree->glass()->width()) << "no trailing space when hands-free";
    expectCentred(handsFree);
    handsFree->cancelButton()->click();
    handsFree->doneButton()->click();
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(confirmed, 1);
    // The glass takes presses and the two buttons are controls within it.
    const QList<PillHitRect> expected = {
        {PillHitRect::Kind::Surface, rectOf(handsFree)},
        {PillHitRect::Kind::Control, rectOf(handsFree->cancelButton())},
        {PillHitRect::Kind::Control, rectOf(handsFree->doneButton())},
    };
    EXPECT_EQ(model.hitRects(), expected);
    EXPECT_TRUE(rectOf(handsFree).contains(rectOf(handsFree->doneButton())));

    model.setState(PillState::listening(false));
    auto* pushToTalk = qobject_cast<ListeningCapsule*>(view.pill());
    ASSERT_NE(pushToTalk, nullptr);
    EXPECT_EQ(pushToTalk->doneButton(), nullptr);
    EXPECT_EQ(pushToTalk->findChildren<PillDivider*>().size(), 0);
    EXPECT_EQ(pushToTalk->width(), pushToTalk->glass()->width() + 8);
    EXPECT_EQ(model.hitRects(), (QList<PillHitRect>{{PillHitRect::Kind::Surface, rectOf(pushToTalk)}}));
}

TEST_F(PillViews, TheElapsedTimeFollowsStartedAtAndTheBarsFollowTheMicrophone)
{
    model.setState(PillState::listening(false));
    auto* capsule = qobject_cast<ListeningCapsule*>(view.pill());
    ASSERT_NE(capsule, nullptr);
    EXPECT_TRUE(capsule->timer()->isHidden()) << "no start time, no label";
    const int narrow = capsule->sizeHint().width();

    model.setStartedAt(now.addSecs(-3599));
    EXPECT_FALSE(capsule->timer()->isHidden());
    EXPECT_EQ(capsule->timer()->text(), u"59:59"_s);
    EXPECT_GT(capsule->sizeHint().width(), narrow);
    expectCentred(view.pill());

    EXPECT_EQ(capsule->waveform()->barColour().alphaF(), Theme::white(0.45).alphaF());
    model.setMicActive(true);
    EXPECT_EQ(capsule->waveform()->barColour(), Theme::white(1.0));
    model.setLevel(0.5f);
    model.reset();
    EXPECT_FALSE(capsule->waveform()->isActive());
}

TEST_F(PillViews, TheBarsRedrawOnlyThemselvesAndOnlyWhileTheyMove)
{
    model.setState(PillState::listening(false));
    model.setMicActive(true);
    model.setLevel(0.7f);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    Waveform* waveform = qobject_cast<ListeningCapsule*>(view.pill())->waveform();
    waveform->setLevel(0.7f);
    for (int frame = 0; frame < 10; ++frame) {
        now = now.addMSecs(16);
        waveform->nextFrame();
    }
    auto* store = dynamic_cast<QImage*>(view.backingStore()->paintDevice());
    ASSERT_NE(store, nullptr);

    // A frame paints the bars' own area only, over the glass as it was drawn: the window reads
    // exactly as after a repaint of everything.
    view.repaint();
    const QImage whole = store->copy();
    waveform->repaint();
    EXPECT_EQ(store->copy(), whole);
    // Between two bars the glass shows as it does beside the waveform (drawn where nothing lies
    // under the see-through window: this window system's store has no alpha of its own).
    QImage shot(view.size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    view.render(&shot, {}, {}, QWidget::DrawChildren);
    auto pixel = [&](QPoint at) { return shot.pixel(waveform->mapTo(&view, at)); };
    EXPECT_EQ(pixel({3, 1}), pixel({-2, 1}));
    EXPECT_NE(qAlpha(pixel({-2, 1})), 0);

    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    waveform->installEventFilter(&counter);
    auto paintsAfterFrame = [&] {
        counter.paints = 0;
        now = now.addMSecs(16);
        waveform->nextFrame();
        QCoreApplication::sendPostedEvents();
        return counter.paints;
    };
    EXPECT_EQ(paintsAfterFrame(), 1) << "moving bars are drawn";
    // Silence: once the bars have settled at 2 pt, frames cost no painting.
    waveform->setLevel(0);
    for (int frame = 0; frame < 120; ++frame)
        paintsAfterFrame();
    EXPECT_NEAR(waveform->motion().heights()[5], 2, 0.01);
    EXPECT_EQ(paintsAfterFrame(), 0);
    waveform->setLevel(1);
    EXPECT_EQ(paintsAfterFrame(), 1);
    waveform->removeEventFilter(&counter);
}

TEST_F(PillViews, IdleShowsOnlyTheToastAtTheCentreAndNothingWithoutOne)
{
    EXPECT_EQ(view.pill(), nullptr);
    EXPECT_TRUE(model.hitRects().isEmpty());

    model.setToast(PillToast(u"Copied to the clipboard"_s));
    auto* toast = qobject_cast<ToastView*>(view.pill());
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(view.sideToast(), nullptr);
    expectCentred(toast);
    EXPECT_EQ(toast->height(), 44);
    EXPECT_EQ(toast->button(), nullptr);
    EXPECT_EQ(toast->message()->contentsMargins(), QMargins(10, 0, 10, 0));
    EXPECT_EQ(model.hitRects(), (QList<PillHitRect>{{PillHitRect::Kind::Surface, rectOf(toast)}}));

    model.setToast(std::nullopt);
    EXPECT_EQ(view.pill(), nullptr);
    EXPECT_TRUE(model.hitRects().isEmpty());
}

TEST_F(PillViews, TheSideToastSitsEightAboveOrBelowAndIsFittedToTheScreen)
{
    model.setState(PillState::processing());
    model.setToast(PillToast(u"Pasted into the front window"_s, u"Undo"_s));
    ToastView* toast = view.sideToast();
    ASSERT_NE(toast, nullptr);
    const QRect pill = rectOf(view.pill());
    expectCentred(view.pill());
    EXPECT_EQ(rectOf(toast).bottom() + 1 + 8, pill.top());
    EXPECT_EQ(toast->message()->contentsMargins(), QMargins(10, 0, 0, 0));
    EXPECT_EQ(toast->countdown(), nullptr) << "a button without a countdown has no ring";

    model.setToastBelow(true);
    EXPECT_EQ(rectOf(toast).top(), pill.bottom() + 1 + 8);
    EXPECT_EQ(rectOf(view.pill()), pill) << "the capsule stays at the centre";
    // Surface of the capsule and of the toast, and the toast's button as a control.
    EXPECT_TRUE(model.hitRects().contains({PillHitRect::Kind::Control, rectOf(toast->button())}));
    EXPECT_TRUE(model.hitRects().contains({PillHitRect::Kind::Surface, rectOf(toast)}));

    const double half = toast->width() / 2.0;
    expectCentred(toast, false);
    model.setRoom({400, half - 50});
    EXPECT_NEAR(QRectF(rectOf(toast)).center().x(), 260 - 50, 0.5);
    model.setRoom({half - 30, 400});
    EXPECT_NEAR(QRectF(rectOf(toast)).center().x(), 260 + 30, 0.5);
}

// A message wider than the frame goes on to more lines, whole, inside the frame; a short one stays on one.
TEST_F(PillViews, ALongToastWrapsInsideTheFrame)
{
    const QString longMessage = u"Recording stopped because the recorded window closed. Saved to your account"_s;
    struct Case {
        const char* name;
        bool beside;
        std::optional<QString> action;
    };
    for (const Case& test : {Case{"alone", false, std::nullopt}, Case{"alone with a button", false, u"Undo"_s},
                             Case{"beside the capsule", true, u"Retry"_s}}) {
        SCOPED_TRACE(test.name);
        model.setState(test.beside ? PillState::processing() : PillState::idle());
        model.setToast(test.action ? PillToast(longMessage, *test.action) : PillToast(longMessage));
        ToastView* toast = view.toastView();
        ASSERT_NE(toast, nullptr);
        const QRect box = rectOf(toast);
        EXPECT_GE(box.left(), 8);
        EXPECT_LE(box.right() + 1, 520 - 8);
        EXPECT_GT(toast->height(), 44);
        // Every word shown: the lines the label's width gives fit its height.
        QLabel* label = toast->message();
        const QRect text = label->contentsRect();
        const QRect needed = label->fontMetrics().boundingRect(text, Qt::TextWordWrap, longMessage);
        EXPECT_LE(needed.height(), text.height());
        EXPECT_LE(needed.width(), text.width());
        if (test.beside)
            EXPECT_EQ(rectOf(toast).bottom() + 1 + 8, rectOf(view.pill()).top());
        model.setToast(std::nullopt);
    }
    model.setToast(PillToast(u"Copied to the clipboard"_s));
    ASSERT_NE(view.toastView(), nullptr);
    EXPECT_EQ(view.toastView()->height(), 44);
}

TEST_F(PillViews, ANewToastRestartsTheRingAndAnEqualOneRestartsNothing)
{
    model.setState(PillState::listening(true));
    const PillToast first(u"Dictation cancelled"_s, u"Undo"_s, 60.0);
    model.setToast(first);
    view.show();
    ToastView* shown = view.sideToast();
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->countdown(), nullptr);
    EXPECT_EQ(shown->remaining(), 1.0);
    EXPECT_EQ(shown->countdown()->state(), QAbstractAnimation::Running);
    shown->countdown()->setCurrentTime(30'000);
    EXPECT_NEAR(shown->remaining(), 0.5, 1e-6);

    // Same toast again, and a change of state: the same view, its ring where it was.
    model.setToast(first);
    model.setState(PillState::processing());
    EXPECT_EQ(view.sideToast(), shown);
    EXPECT_NEAR(shown->remaining(), 0.5, 1e-6);

    // The same message as a new toast: a new view whose ring starts full.
    const QPointer<ToastView> old = shown;
    model.setToast(PillToast(first.message, first.actionTitle, first.countdown));
    ASSERT_NE(view.sideToast(), nullptr);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(view.sideToast()->remaining(), 1.0);
    EXPECT_EQ(view.sideToast()->countdown()->state(), QAbstractAnimation::Running);

    // The ring drains to empty over the countdown.
    QSignalSpy finished(view.sideToast()->countdown(), &QAbstractAnimation::finished);
    view.sideToast()->countdown()->setCurrentTime(60'000);
    EXPECT_EQ(view.sideToast()->remaining(), 0.0);
    EXPECT_EQ(finished.size(), 1);

    // Its button runs the model's toast action.
    int undone = 0;
    model.setOnToastAction([&] { ++undone; });
    model.setToast(PillToast(u"Dictation cancelled"_s, u"Undo"_s, 4.0));
    view.sideToast()->button()->click();
    EXPECT_EQ(undone, 1);
}

TEST_F(PillViews, AnimationsRunOnlyWhileShown)
{
    model.setState(PillState::listening(false));
    auto* capsule = qobject_cast<ListeningCapsule*>(view.pill());
    ASSERT_NE(capsule, nullptr);
    EXPECT_FALSE(capsule->waveform()->isAnimating());
    view.show();
    EXPECT_TRUE(capsule->waveform()->isAnimating());
    view.hide();
    EXPECT_FALSE(capsule->waveform()->isAnimating());

    model.setState(PillState::processing());
    auto* processing = qobject_cast<ProcessingCapsule*>(view.pill());
    ASSERT_NE(processing, nullptr);
    EXPECT_FALSE(processing->isAnimating());
    view.show();
    EXPECT_TRUE(processing->isAnimating());
    view.hide();
    EXPECT_FALSE(processing->isAnimating());
}

// The transitions on a shown view, driven frame by frame through their animations' clocks.
class PillTransitions : public ::testing::Test {
protected:
    PillTransitions() { view.show(); }

    static PillPresence* presenceOf(const QWidget* part)
    {
        return part ? qobject_cast<PillPresence*>(part->graphicsEffect()) : nullptr;
    }
    static void seek(const QWidget* part, int milliseconds)
    {
        QVariantAnimation* animation = PillView::presenceAnimation(part);
        ASSERT_NE(animation, nullptr);
        animation->setCurrentTime(milliseconds);
    }
    // Runs every part that is coming or going to its end.
    void finishAll()
    {
        QList<QWidget*> parts = view.leaving();
        parts << view.pill() << view.sideToast();
        for (QWidget* part : parts)
            if (QVariantAnimation* animation = PillView::presenceAnimation(part))
                animation->setCurrentTime(animation->duration());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ListeningModel model;
    PillView view{model};
};

TEST_F(PillTransitions, StateChangesMorphInThreeTenthsAndToastsEaseOutInTwentyTwoHundredths)
{
    QSignalSpy settled(&view, &PillView::settled);
    model.setState(PillState::listening(false));
    QWidget* capsule = view.pill();
    ASSERT_NE(presenceOf(capsule), nullptr);
    EXPECT_EQ(presenceOf(capsule)->presence(), 0.0);
    EXPECT_DOUBLE_EQ(presenceOf(capsule)->scale(), 0.9) << "enters from 0.9 of its size";
    EXPECT_EQ(PillView::presenceAnimation(capsule)->duration(), 300);
    // Half-way through the morph curve (0.4, 0)-(0.2, 1) it is well past half.
    seek(capsule, 150);
    EXPECT_NEAR(presenceOf(capsule)->presence(), 0.776, 0.005);

    // A toast beside it comes from 0.96, easing out; ease-out (0, 0)-(0.58, 1) half-way is at 0.685.
    model.setToast(PillToast(u"Microphone was still starting"_s));
    ToastView* toast = view.sideToast();
    ASSERT_NE(presenceOf(toast), nullptr);
    EXPECT_DOUBLE_EQ(presenceOf(toast)->scale(), 0.96);
    EXPECT_EQ(PillView::presenceAnimation(toast)->duration(), 220);
    seek(toast, 110);
    EXPECT_NEAR(presenceOf(toast)->presence(), 0.685, 0.005);
    EXPECT_TRUE(view.isTransitioning());

    seek(capsule, 300);
    seek(toast, 220);
    EXPECT_EQ(settled.size(), 1);
    EXPECT_FALSE(view.isTransitioning());
    // At rest nothing stands between the parts and the window.
    EXPECT_EQ(capsule->graphicsEffect(), nullptr);
    EXPECT_EQ(toast->graphicsEffect(), nullptr);
}

TEST_F(PillTransitions, ANewStateDuringATransitionLandsOnTheNewState)
{
    model.setState(PillState::listening(false));
    const QPointer<QWidget> first = view.pill();
    seek(first, 150);
    const double reached = presenceOf(first)->presence();

    // It turns round from where it got to and no longer takes presses.
    model.setState(PillState::processing());
    ASSERT_TRUE(view.leaving().contains(first.data()));
    EXPECT_EQ(presenceOf(first)->presence(), reached);
    EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(model.hitRects(), (QList<PillHitRect>{{PillHitRect::Kind::Surface,
                                                    QRect(view.pill()->mapTo(&view, QPoint()), view.pill()->size())}}));
    seek(view.pill(), 100);
    model.setState(PillState::listening(true));

    finishAll();
    auto* capsule = qobject_cast<ListeningCapsule*>(view.pill());
    ASSERT_NE(capsule, nullptr);
    EXPECT_TRUE(capsule->isHandsFree());
    EXPECT_EQ(capsule->graphicsEffect(), nullptr);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(view.leaving().isEmpty());
    EXPECT_EQ(view.findChildren<ProcessingCapsule*>().size(), 0);
    EXPECT_EQ(view.findChildren<ListeningCapsule*>().size(), 1);

    // Idle without a toast: the capsule leaves and nothing is left.
    model.setState(PillState::idle());
    EXPECT_EQ(view.pill(), nullptr);
    ASSERT_EQ(view.leaving().size(), 1);
    finishAll();
    EXPECT_EQ(view.findChildren<ListeningCapsule*>().size(), 0);
    EXPECT_FALSE(view.isTransitioning());
}

TEST_F(PillTransitions, NothingMovesWhileHiddenOrWithAnimationOff)
{
    model.setState(PillState::listening(false));
    const QPointer<QWidget> capsule = view.pill();
    seek(capsule, 100);
    model.setState(PillState::processing());
    ASSERT_TRUE(view.leaving().contains(capsule.data()));
    QSignalSpy settled(&view, &PillView::settled);
    view.hide();
    EXPECT_TRUE(capsule.isNull()) << "a leaving part goes with the window";
    EXPECT_EQ(view.pill()->graphicsEffect(), nullptr);
    EXPECT_FALSE(view.isTransitioning());
    EXPECT_EQ(settled.size(), 1);

    view.show();
    Motion::setEnabled(false);
    model.setState(PillState::listening(true));
    Motion::setEnabled(true);
    EXPECT_EQ(view.pill()->graphicsEffect(), nullptr);
    EXPECT_FALSE(view.isTransitioning());
    EXPECT_EQ(view.findChildren<ProcessingCapsule*>().size(), 0);

    // A window that can't be see-through shows each change at once.
    view.setAnimated(false);
    model.setState(PillState::processing());
    EXPECT_FALSE(view.isTransitioning());
    EXPECT_EQ(view.findChildren<ListeningCapsule*>().size(), 0);
}

TEST(ProcessingCapsule, TheBrightArcTurnsClockwiseOnceEveryTwoSeconds)
{
    // At an even second the gradient starts at the right: a quarter turn on (the bottom) it is the
    // accent rising, three quarters on (the top) the light blue fading.
    QDateTime now(QDate(2001, 1, 1), QTime(0, 1, 40), Qt::UTC);
    ProcessingCapsule capsule;
    capsule.setClock([&now] { return now; });
    capsule.resize(capsule.sizeHint());
    auto green = [&](int y) {
        QImage shot(capsule.size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        capsule.render(&shot, {}, {}, QWidget::DrawChildren);
        return qGreen(shot.pixel(capsule.width() / 2, y));
    };
    const int top = 1;
    const int bottom = capsule.height() - 2;
    EXPECT_GT(green(top), green(bottom) + 30);
    now = now.addSecs(1);
    EXPECT_GT(green(bottom), green(top) + 30) << "half a turn later";
    now = now.addSecs(1);
    EXPECT_GT(green(top), green(bottom) + 30) << "a whole turn later";
}

TEST(ProcessingCapsule, DotsPulseOnePointFourTimesASecondEachBehindTheLast)
{
    // Dot 0 peaks where sin = 1, and dot 1 peaks 0.9 rad later.
    const double peak = 0.25 / 1.4;
    EXPECT_NEAR(ProcessingCapsule::dotPhase(peak, 0), 1.0, 1e-9);
    EXPECT_NEAR(ProcessingCapsule::dotPhase(peak + 0.9 / (2 * pi * 1.4), 1), 1.0, 1e-9);
    EXPECT_NEAR(ProcessingCapsule::dotPhase(peak + 1 / 1.4, 0), 1.0, 1e-9);
    EXPECT_NEAR(ProcessingCapsule::dotPhase(peak + 0.5 / 1.4, 0), 0.0, 1e-9);
}

}  // namespace
}  // namespace corvane
