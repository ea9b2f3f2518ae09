/*
 * Checks the introduction cards and their demos, partly through plain functions of time and partly
 * through widgets that are laid out and drawn. The wave tests go from bar heights to frames, then
 * to the number of ticks the widget may sleep, and last to its pixels on a page. The level bar
 * tests use a QPainter drawing as the yardstick for compose() and copyInto(). The layout tests
 * show a host, let events run and only then read positions, because part of Qt's layout work waits
 * in the event queue.
 */
#include "KitFixture.h"

#include "ui/BasicViews.h"
#include "ui/DemoVignettes.h"
#include "ui/IntroCard.h"
#include "ui/PaintedBackdrop.h"
#include "ui/ShortcutKeys.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

class IntroTest : public KitTest {};

TEST_F(IntroTest, DemoWaveBarsStayInTheirRangeAndAreSymmetric)
{
    // Covers 20 seconds in 541 moments. The overall range of 2 to 18 holds for each bar; the
    // checks after the inner loop set closer limits for single bars.
    for (double t = 0; t < 20; t += 0.037) {
        for (int i = 0; i < DemoWave::bars; ++i) {
            const double h = DemoWave::barHeight(i, t);
            ASSERT_GE(h, 2);
            ASSERT_LE(h, 18);
        }
        // The outermost bar has to stay between 3.5 and 6.5, so it neither goes flat nor rises as
        // high as the overall range would let it.
        EXPECT_GE(DemoWave::barHeight(0, t), 3.5);
        EXPECT_LE(DemoWave::barHeight(0, t), 6.5);
        EXPECT_LE(DemoWave::barHeight(5, t), 12.1);
    }
    // Taking 11 - i pairs bar 0 with bar 11 and bar 5 with bar 6, which fits only a wave of twelve
    // bars. The check below compares 5 with 4 because 5 and 6 share the same value.
    for (int i = 0; i < DemoWave::bars; ++i)
        EXPECT_DOUBLE_EQ(DemoWave::envelope(i), DemoWave::envelope(11 - i));
    EXPECT_GT(DemoWave::envelope(5), DemoWave::envelope(4));
    // A time that is not finite must give the lowest height, 2. Passed through the arithmetic
    // instead, NaN would fail any range comparison and could reach the drawing.
    EXPECT_EQ(DemoWave::barHeight(3, std::nan("")), 2);
    EXPECT_EQ(DemoWave::barHeight(3, INFINITY), 2);
}

// Ticking follows visibility. A new widget has not been shown, so it may not tick yet, and hiding
// must stop it, or a wave out of sight would go on waking the program.
TEST_F(IntroTest, DemoWaveTicksOnlyWhileShown)
{
    DemoWave wave;
    EXPECT_FALSE(wave.isTicking());
    wave.show();
    EXPECT_TRUE(wave.isTicking());
    wave.hide();
    EXPECT_FALSE(wave.isTicking());
}

TEST_F(IntroTest, DemoWaveWakesOnlyForTicksThatMoveABarByAPixel)
{
    DemoWave::Frame shown{};
    DemoWave::Frame next = shown;
    next[7] = 3;  // three quarters of a pixel: not seen
    EXPECT_FALSE(DemoWave::movedAPixel(shown, next));
    // Frame entries count quarters of a device pixel, so 4 steps make a whole one. The sign does
    // not matter: a bar that shrinks by a pixel is as visible as one that grows.
    next[7] = -4;
    EXPECT_TRUE(DemoWave::movedAPixel(shown, next));

    constexpr double tick = DemoWave::tickMilliseconds / 1000.0;
    int skipped = 0;
    for (const qreal ratio : {1.0, 2.0}) {
        for (int step = 0; step < 400; ++step) {
            // Near 789 million a double still resolves about a ten-millionth of a second, so these
            // steps and the single ticks added below stay distinct.
            const double seconds = 789'000'000.0 + step * 0.0371;
            const DemoWave::Frame now = DemoWave::frameAt(seconds, ratio);
            // The answer is checked by replaying the ticks. Each later frame is compared with now,
            // the one on screen, and not with the tick before it, so that slow drift adds up to a
            // visible move. A result equal to lookahead may mean only that the search ended
            // without one.
            const int ticks = DemoWave::ticksUntilMoved(now, seconds, ratio);
            ASSERT_GE(ticks, 1);
            ASSERT_LE(ticks, DemoWave::lookahead);
            // No tick before the one woken for shows a move; that one does unless the wait ran out.
            for (int earlier = 1; earlier < ticks; ++earlier)
                EXPECT_FALSE(DemoWave::movedAPixel(now, DemoWave::frameAt(seconds + earlier * tick, ratio)))
                    << seconds << " " << earlier;
            if (ticks < DemoWave::lookahead)
                EXPECT_TRUE(DemoWave::movedAPixel(now, DemoWave::frameAt(seconds + ticks * tick, ratio)));
            // A wait of more than one tick saves at least one wake-up. The floor of 40 among the
            // 800 samples makes sure that the inner loop above really had skipped ticks to check.
            skipped += ticks > 1;
        }
    }
    // At one device pixel a share of the ticks shows no move and is not woken for.
    EXPECT_GT(skipped, 40);
}

TEST_F(IntroTest, DemoWavePaintsTheGlassBehindItself)
{
    // The wave paints all of its pixels, so what lies behind it must come from its own copy.
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette colours = page.palette();
    colours.setColor(QPalette::Window, QColor(246, 246, 248));
    page.setPalette(colours);
    auto* demo = new DictationDemo(&page);
    demo->move(10, 10);
    demo->adjustSize();
    // Leaves 10 pixels of page on each side of the demo, matching the move to (10, 10).
    page.resize(demo->width() + 20, demo->height() + 20);
    page.show();
    QCoreApplication::processEvents();
    auto* wave = demo->findChild<DemoWave*>();
    ASSERT_NE(wave, nullptr);
    // With this attribute Qt does not paint the parent beneath the widget first, so a pixel the
    // wave leaves out would hold undefined content. The loop below looks for that along the top
    // row, in alpha as well as in red.
    EXPECT_TRUE(wave->testAttribute(Qt::WA_OpaquePaintEvent));
    const QImage image = page.grab().toImage();
    const QPoint corner = wave->mapTo(&page, QPoint(0, 0));
    // The wave's top row, above every bar, against the glass just left of the wave.
    const QColor glass = image.pixelColor(corner.x() - 2, corner.y());
    for (int x = 0; x < wave->width(); x += 3) {
        const QColor under = image.pixelColor(corner.x() + x, corner.y());
        EXPECT_NEAR(under.red(), glass.red(), 3) << x;
        EXPECT_NEAR(under.alpha(), glass.alpha(), 3) << x;
    }
}

// Measures compose() against an ordinary QPainter drawing of the same bars, at two device ratios
// and two opacities, so that scaling and fading are tested in combination.
TEST_F(IntroTest, ALevelBarFrameLooksAsBarsPaintedOverItsBackdrop)
{
    for (const qreal ratio : {1.0, 2.0}) {
        for (const double opacity : {1.0, 0.45}) {
            // A see-through backdrop, so the blend's handling of alpha shows too.
            QImage backdrop(QSize(46, 18) * ratio, QImage::Format_ARGB32_Premultiplied);
            backdrop.setDevicePixelRatio(ratio);
            backdrop.fill(QColor(40, 60, 80, 140));
            const double stepsPerPoint = 4 * ratio;
            // Entry 5 is 5 x 7 - 3 = 32 steps. That is 8 points at ratio 1, where a point has 4
            // steps, and 4 points at ratio 2, where it has 8. Entry 0 is -3 and must count as no
            // height.
            LevelBarFrame::Steps steps{};
            for (int i = 0; i < LevelBarFrame::bars; ++i)
                steps[std::size_t(i)] = i * 7 - 3;  // from below nothing to above the frame's height
            LevelBarFrame bars;
            const QImage frame = bars.compose(backdrop, steps, stepsPerPoint, opacity);

            // As the bars were drawn before: each in an image of its own, copied over the backdrop.
            QImage painted = backdrop.copy();
            // Paints on a copy, because backdrop is needed unchanged for the lit count below. The
            // opacity belongs to this painter alone: each bar is drawn in full white and then
            // faded as a whole, smoothed edges included.
            QPainter painter(&painted);
            painter.setOpacity(opacity);
            for (int i = 0; i < LevelBarFrame::bars; ++i) {
                const double h = std::clamp(steps[std::size_t(i)] / stepsPerPoint, 0.0, double(LevelBarFrame::height));
                QImage bar(QSize(LevelBarFrame::barWidth, LevelBarFrame::height) * ratio,
                           QImage::Format_ARGB32_Premultiplied);
                bar.setDevicePixelRatio(ratio);
                bar.fill(Qt::transparent);
                QPainter drawing(&bar);
                drawing.setRenderHint(QPainter::Antialiasing);
                drawing.setPen(Qt::NoPen);
                drawing.setBrush(Qt::white);
                drawing.drawRoundedRect(QRectF(0, (LevelBarFrame::height - h) / 2, LevelBarFrame::barWidth, h), 1, 1);
                // The inner painter has to finish before its image is used as a source for the
                // outer one.
                drawing.end();
                painter.drawImage(QPointF(i * LevelBarFrame::pitch, 0), bar);
            }
            painter.end();
            ASSERT_EQ(frame.size(), painted.size());
            int lit = 0;
            for (int y = 0; y < frame.height(); ++y) {
                for (int x = 0; x < frame.width(); ++x) {
                    const QRgb got = frame.pixel(x, y);
                    const QRgb want = painted.pixel(x, y);
                    lit += got != backdrop.pixel(x, y);
                    // Two levels of slack allow for the different rounding of the two blends.
                    ASSERT_NEAR(qRed(got), qRed(want), 2) << ratio << " " << x << "," << y;
                    ASSERT_NEAR(qAlpha(got), qAlpha(want), 2) << ratio << " " << x << "," << y;
                }
            }
            // Guards against two pictures that agree only because neither shows any bars. The
            // limit grows with the square of the ratio, as the same area has four times the pixels
            // at ratio 2: 100 becomes 400.
            EXPECT_GT(lit, 100 * ratio * ratio);
        }
    }
}

TEST_F(IntroTest, AFrameCopiedStraightIntoAnImageReadsAsAPainterCopiesIt)
{
    for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
        for (const qreal ratio : {1.0, 2.0}) {
            QImage frame(QSize(46, 18) * ratio, QImage::Format_ARGB32_Premultiplied);
            frame.setDevicePixelRatio(ratio);
            // Colour and alpha change from pixel to pixel, so a copy shifted by a row or column
            // shows up. Values past 255 wrap, because qRgba() keeps the low eight bits: at ratio
            // 2, x = 60 gives a red of 300, kept as 44. The format holds premultiplied values,
            // hence qPremultiply().
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < frame.width(); ++x)
                    frame.setPixel(x, y, qPremultiply(qRgba(x * 5, y * 13, 90, 60 + x * 4)));
            QImage painted(QSize(80, 40) * ratio, format);
            painted.setDevicePixelRatio(ratio);
            painted.fill(QColor(200, 30, 30));
            QImage copied = painted.copy();
            // Two parts of the widget, at an offset within the window; the first runs past its edge.
            const QPoint offset(13, 9);
            const QRegion region = QRegion(-4, 0, 24, 30) + QRegion(30, 4, 16, 6);
            QPainter painter(&painted);
            // The painter has to be told where the widget ends, while copyInto() gets the raw
            // region and must cut it itself. Of the first part, columns 0 to 19 and rows 0 to 17
            // remain, landing at (13, 9) in the window.
            painter.setClipRegion(region.intersected(QRect(0, 0, 46, 18)).translated(offset));
            // Source mode replaces pixels instead of blending, so the red beneath must not show
            // through the translucent frame.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QPointF(offset), frame);
            painter.end();
            ASSERT_TRUE(LevelBarFrame::copyInto(&copied, offset, region, frame));
            // Whole images are compared, so a pixel written outside the region fails just as a
            // wrong one inside it does.
            EXPECT_EQ(copied, painted) << format << " " << ratio;
        }
    }
    // What it cannot copy exactly it leaves to a painter.
    QImage frame(QSize(69, 27), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(1.5);
    QImage window(QSize(120, 60), QImage::Format_ARGB32_Premultiplied);
    window.setDevicePixelRatio(1.5);
    // 46 x 18 at ratio 1.5 is exactly 69 x 27 pixels, so the sizes come out whole and the refusal
    // has to come from the ratio. False tells the caller to use a painter instead.
    EXPECT_FALSE(LevelBarFrame::copyInto(&window, {}, QRect(0, 0, 46, 18), frame));
    QImage whole(QSize(46, 18), QImage::Format_ARGB32_Premultiplied);
    QImage grey(QSize(80, 40), QImage::Format_Grayscale8);
    // This frame has the size and format accepted above at ratio 1, so the target alone decides:
    // first an image in a grey format, then a paint device that is not a QImage.
    EXPECT_FALSE(LevelBarFrame::copyInto(&grey, {}, QRect(0, 0, 46, 18), whole));
    QPixmap pixmap(80, 40);
    EXPECT_FALSE(LevelBarFrame::copyInto(&pixmap, {}, QRect(0, 0, 46, 18), whole));
}

TEST_F(IntroTest, ShortcutSentenceLeavesOutAnEmptyBeforeButKeepsAnEmptyAfter)
{
    ShortcutSentence withoutBefore(QString(), {u"Ctrl"_s, u"D"_s}, QString());
    // Looks at direct children only, so labels inside nested widgets are not counted. One label is
    // left: the empty closing text still gets its own, while the empty opening text gets none.
    const QList<QLabel*> texts = withoutBefore.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts.first()->text().isEmpty());
    // Runs the layout; before that the children have no meaningful positions to compare.
    withoutBefore.adjustSize();
    EXPECT_LT(withoutBefore.findChild<ShortcutKeys*>()->x(), texts.first()->x());

    ShortcutSentence full(u"Hold"_s, {u"Alt"_s}, u"to dictate"_s);
    EXPECT_EQ(full.findChildren<QLabel*>(Qt::FindDirectChildrenOnly).size(), 2);
}

TEST_F(IntroTest, ALongSentenceWrapsItsClosingTextInANarrowCard)
{
    const QString after = u"say what you need to do, and press it again. Say the status too, if you want."_s;
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* card = new IntroCard(u"Say a task, move it along"_s, new TaskDemo(),
                               new ShortcutSentence(u"Press"_s, {u"Left Alt"_s, u"Left Shift"_s, u"W"_s}, after));
    layout->addWidget(card);
    // The stretch takes the spare height. Without it the card could be pulled taller than it asks
    // for, and the label heights below would no longer tell how many lines the text has.
    layout->addStretch(1);
    // Far narrower than the sentence on one line: the card must not demand that width.
    EXPECT_LT(host.minimumSizeHint().width(), 700);
    host.resize(700, 400);
    host.show();
    QCoreApplication::processEvents();
    auto* sentence = card->findChild<ShortcutSentence*>();
    QLabel* rest = sentence->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).last();
    EXPECT_EQ(rest->text(), after);
    EXPECT_LE(card->geometry().right(), host.width());
    EXPECT_LE(sentence->mapTo(card, QPoint(sentence->width(), 0)).x(), card->width());
    const int oneLine = rest->fontMetrics().height();
    // One and a half lines separates one line from two: with a 16-pixel line the limit is 24, one
    // line takes 16 and two take 32. Multiplying first matters, since 3 / 2 alone would be 1 in
    // integers.
    EXPECT_GT(rest->height(), oneLine * 3 / 2);
    // Wide enough, it stays on one line.
    host.resize(1600, 400);
    QCoreApplication::processEvents();
    EXPECT_LT(rest->height(), oneLine * 3 / 2);
}

// The screenshot page's line of three shortcuts: in a narrow card its pieces go on below one another,
// in order, each caps kept with its text; wide enough, they share one line.
TEST_F(IntroTest, AShortcutLineFlowsOntoFurtherLinesInANarrowCard)
{
    // All three pieces share the same caps, so only their texts can show that one is out of order.
    const QStringList keys{u"Left Alt"_s, u"Left Shift"_s, u"4"_s};
    const QStringList texts{u"an area,"_s, u"a window,"_s, u"the whole screen."_s};
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* line = new ShortcutLine({{keys, texts[0]}, {keys, texts[1]}, {keys, texts[2]}});
    auto* card = new IntroCard(u"Screenshot anything"_s, new ScreenshotDemo(), line);
    layout->addWidget(card);
    layout->addStretch(1);
    // The card asks for its widest piece, not for the whole line.
    EXPECT_LT(line->minimumSizeHint().width(), line->sizeHint().width() / 2);
    EXPECT_LT(host.minimumSizeHint().width(), 600);

    // At the host's minimum width there is little more room than the widest piece needs, so the
    // others have to go below it.
    host.resize(host.minimumSizeHint().width(), 400);
    host.show();
    QCoreApplication::processEvents();
    EXPECT_LE(line->mapTo(card, QPoint(line->width(), 0)).x(), card->width() - IntroCard::padding);
    // Starts at -1 so that a first piece at y = 0 passes. Each later piece must then lie strictly
    // lower, which rules out two of them sharing a line.
    int lastTop = -1;
    for (qsizetype i = 0; i < line->keys().size(); ++i) {
        QWidget* piece = line->keys().at(i)->parentWidget();
        const QList<QLabel*> text = piece->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(text.size(), 1);
        EXPECT_EQ(text.first()->text(), texts.at(i)) << "each caps with its own text, in order";
        EXPECT_LE(piece->geometry().right(), line->width());
        EXPECT_GT(piece->y(), lastTop) << "one piece a line";
        lastTop = piece->y();
    }
    EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "the card grows with the lines";

    // The card's own hint plus 200 leaves room for the host's margins, so the pieces can return to
    // one line.
    host.resize(card->sizeHint().width() + 200, 400);
    QCoreApplication::processEvents();
    for (ShortcutKeys* caps : line->keys())
        EXPECT_EQ(caps->parentWidget()->y(), line->keys().first()->parentWidget()->y()) << "one line when it fits";
    // Given enough width, the height has to fall back to that of a single line, or the card would
    // keep the space of the wrapped ones.
    EXPECT_EQ(line->heightForWidth(line->width()), line->sizeHint().height());
}

// A page colour of 246 has a lightness of about 0.96, so a card that let the light page through
// behind its white title would fail the 0.25 limit. The dark page must meet the same limit.
TEST_F(IntroTest, TheWhiteTitleHasADarkGroundOnALightPageAsOnADarkOne)
{
    for (const auto& [appearance, pageColour] : {std::pair{Appearance::Light, QColor(246, 246, 248)},
                                                 std::pair{Appearance::Dark, QColor(30, 30, 32)}}) {
        QWidget page;
        setAppearance(&page, appearance);
        page.setAutoFillBackground(true);
        QPalette colours = page.palette();
        colours.setColor(QPalette::Window, pageColour);
        page.setPalette(colours);
        auto* card = new IntroCard(u"Ideas"_s, nullptr, introMessage(u"Say it."_s), &page);
        card->setGeometry(10, 10, 400, 120);
        page.resize(420, 140);
        page.show();
        QCoreApplication::processEvents();
        const QImage image = page.grab().toImage();
        // Just left of the title, inside the card.
        const QRect title = card->titleLabel()->geometry().translated(card->pos());
        // geometry() is relative to the label's parent, so adding card->pos() gives page
        // coordinates as long as the label sits directly in the card. Six pixels to the left
        // avoids the white letters.
        const QColor ground = image.pixelColor(title.left() - 6, title.center().y());
        EXPECT_LT(ground.lightnessF(), 0.25) << (appearance == Appearance::Light ? "light" : "dark");
    }
}

TEST_F(IntroTest, DemoCircleFillsWithItsTintOrFaintWhite)
{
    EXPECT_EQ(DemoCircle(u"pause.fill"_s).discFill(), Theme::white(0.14));
    // The tint carries its own alpha of 128, which has to survive: a given colour replaces the
    // faint white default completely and is not thinned to 0.14.
    const QColor red(255, 69, 58, 128);
    EXPECT_EQ(DemoCircle(u"stop.fill"_s, red).discFill(), red);
}

// Both cards have the same title and kind of demo and share one layout, so only the message can
// make a difference: 30 x 20 = 600 characters, far more than one line holds in an 800-pixel host.
TEST_F(IntroTest, ALongMessageWrapsAndTheCardGrows)
{
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* shortCard = new IntroCard(u"Ideas"_s, new IdeaDemo(), introMessage(u"Say it."_s));
    auto* longCard = new IntroCard(u"Ideas"_s, new IdeaDemo(), introMessage(QString(u"Say it and keep it. "_s).repeated(30)));
    layout->addWidget(shortCard);
    layout->addWidget(longCard);
    layout->addStretch(1);
    host.resize(800, 600);
    host.show();
    QCoreApplication::processEvents();
    EXPECT_GT(longCard->height(), shortCard->height());
    // Equal title heights show that the extra height went to the message and was not spread over
    // the card.
    EXPECT_EQ(longCard->titleLabel()->height(), shortCard->titleLabel()->height());
}
