/*
 * Renders the kit's controls to images and compares sampled pixels, sizes, texts and clicks with
 * what the theme calls for. The drawing tests share one path: build a Backdrop with a known
 * appearance and colour, add the widget to its column, set its state, call render(), then sample
 * the image through pixelAt() and compare it by near() with a colour blended by over(). State has
 * to be set before render(), and positions read after it, so that both describe the picture
 * sampled. The focus tests also need an active window, since a widget in an inactive one does not
 * hold keyboard focus.
 */
#include "KitFixture.h"

#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"
#include "ui/CorvaneField.h"
#include "ui/PillControls.h"
#include "ui/ShortcutKeys.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>
#include <QtMath>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

using Kind = CorvaneButtonStyle::Kind;
using Size = CorvaneButtonStyle::Size;

// Both backdrops are opaque, so a translucent fill over them gives one definite colour: white at
// 0.14 over 40 comes to about 70 (0.14 x 255 + 0.86 x 40).
const QColor darkBackdrop(40, 40, 40);
const QColor lightBackdrop(245, 245, 247);

// Takes the point in the widget's own coordinates. mapTo() needs backdrop to be an ancestor of
// widget, and pixelColor() counts image pixels, so the lookup fits only an image with one pixel
// per logical unit.
QColor pixelAt(const QImage& image, const QWidget* backdrop, const QWidget* widget, QPoint point)
{
    return image.pixelColor(widget->mapTo(backdrop, point));
}

// Replaces the alpha rather than scaling it, which comes to the same for an opaque colour. The
// colour is passed by value, so the caller's own stays as it was.
QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

}  // namespace

// Adds nothing to KitTest; the separate name groups these tests in the output and lets a filter
// select them.
class CorvaneButtonTest : public KitTest {};

TEST_F(CorvaneButtonTest, FillAndOpacityFollowKindHoverPressAndEnabled)
{
    const QColor accent = Theme::Colors::accent.resolve(Appearance::Dark);
    const QColor red = Theme::destructiveRed();
    const struct {
        const char* name;
        Kind kind;
        bool enabled;
        bool hovered;
        bool pressed;
        QColor fill;
        qreal opacity;
    } cases[] = {
        {"primary at rest", Kind::Primary, true, false, false, accent, 1},
        {"primary hot", Kind::Primary, true, true, false, withAlpha(accent, 0.88), 1},
        {"primary disabled and hovered keeps the plain fill", Kind::Primary, false, true, false, accent, 0.4},
        {"primary pressed", Kind::Primary, true, false, true, accent, 0.75},
        {"primary pressed and hot", Kind::Primary, true, true, true, withAlpha(accent, 0.88), 0.75},
        {"destructive at rest", Kind::Destructive, true, false, false, red, 1},
        {"destructive hot", Kind::Destructive, true, true, false, withAlpha(red, 0.88), 1},
        {"destructive pressed", Kind::Destructive, true, false, true, red, 0.75},
        {"secondary at rest", Kind::Secondary, true, false, false, Theme::white(0.14), 1},
        {"secondary hot", Kind::Secondary, true, true, false, Theme::white(0.20), 1},
        {"secondary disabled", Kind::Secondary, false, false, false, Theme::white(0.14), 0.4},
        {"outline at rest has no fill", Kind::Outline, true, false, false, Theme::white(0), 1},
        {"outline hot", Kind::Outline, true, true, false, Theme::white(0.06), 1},
        {"ghost at rest has no fill", Kind::Ghost, true, false, false, Theme::white(0), 1},
        {"ghost hot", Kind::Ghost, true, true, false, Theme::white(0.10), 1},
        {"ghost disabled and hovered", Kind::Ghost, false, true, false, Theme::white(0), 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Backdrop backdrop(Appearance::Dark, darkBackdrop);
        auto* button = new CorvaneButton(u"Save"_s, {c.kind, Size::Regular});
        // Adding the button to the column gives it a parent, so the backdrop deletes it at the end
        // of each pass.
        backdrop.column()->addWidget(button);
        // Hover comes before setEnabled(), and the ASSERT below shows that disabling does not
        // clear it. Otherwise the two disabled and hovered rows could pass without a hovered
        // button.
        if (c.hovered)
            hover(button);
        button->setEnabled(c.enabled);
        button->setDown(c.pressed);
        ASSERT_EQ(button->isHovering(), c.hovered);
        const QImage image = backdrop.render();
        // Inside the capsule's left cap: the fill, away from the label and the ring.
        const QPoint inside(8, button->height() / 2);
        // The fill's alpha and the opacity multiply: a disabled secondary button is white at 0.14
        // x 0.4 = 0.056 over 40, about 52.
        EXPECT_TRUE(near(pixelAt(image, &backdrop, button, inside), over(c.fill, darkBackdrop, c.opacity)));
    }
}

// Samples the middle of the top row, where a ring would lie. Outline has no fill at rest, so its
// ring blends straight onto the backdrop; for the other two kinds the fill must reach the edge
// with no line over it.
TEST_F(CorvaneButtonTest, OnlyOutlineShowsItsRingAtRest)
{
    for (const Kind kind : {Kind::Outline, Kind::Ghost, Kind::Secondary}) {
        Backdrop backdrop(Appearance::Dark, darkBackdrop);
        auto* button = new CorvaneButton(u"Cancel"_s, {kind, Size::Small});
        backdrop.column()->addWidget(button);
        const QImage image = backdrop.render();
        const QPoint topMiddle(button->width() / 2, 0);
        // Asks the style itself for the resting fill, which leaves this test to judge the ring
        // alone; the table in the test above pins the fill values. For Ghost the fill has alpha 0,
        // so bare backdrop is expected.
        const QColor fill = CorvaneButtonStyle{kind, Size::Small}.fill(false, QColor());
        const QColor expected = kind == Kind::Outline ? over(Theme::white(0.22), darkBackdrop)
                                                      : over(fill, darkBackdrop);
        EXPECT_TRUE(near(pixelAt(image, &backdrop, button, topMiddle), expected)) << int(kind);
    }
}

// These buttons have no parent or layout, so nothing sizes them. The icon button has to be resized
// to its hint before a click position means anything.
TEST_F(CorvaneButtonTest, SizesGiveHeightsPaddingAndTheIconCircle)
{
    CorvaneButton regular(u"Export"_s, {Kind::Primary, Size::Regular});
    CorvaneButton small(u"Export"_s, {Kind::Primary, Size::Small});
    CorvaneButton icon(QString(), {Kind::Secondary, Size::Icon});
    icon.setSymbol(u"xmark"_s);
    EXPECT_EQ(regular.sizeHint().height(), 36);
    EXPECT_EQ(small.sizeHint().height(), 28);
    EXPECT_EQ(icon.sizeHint(), QSize(32, 32));
    // The capsule is the hit area: the corner of the icon circle is outside it.
    icon.resize(icon.sizeHint());
    int clicks = 0;
    QObject::connect(&icon, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    // The circle has radius 16 around (16, 16). Point (1, 1) is about 21 away from that centre, so
    // it misses the circle although it lies within the 32 x 32 rectangle.
    QTest::mouseClick(&icon, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(&icon, Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_EQ(clicks, 1);
}

class CorvaneFieldTest : public KitTest {};

// Pictures are taken as soon as focus has moved, with no wait for the ring, so the test relies on
// the change being immediate. With motion on it takes time, as the next test shows.
TEST_F(CorvaneFieldTest, FocusedFieldShowsTheAccentRingElseTheBorder)
{
    for (const auto& [appearance, background] :
         {std::pair{Appearance::Dark, darkBackdrop}, std::pair{Appearance::Light, lightBackdrop}}) {
        SCOPED_TRACE(appearance == Appearance::Dark ? "dark" : "light");
        Backdrop backdrop(appearance, background);
        auto* field = new CorvaneField();
        auto* other = new QLineEdit();
        backdrop.column()->addWidget(field);
        backdrop.column()->addWidget(other);
        field->setFixedWidth(200);
        backdrop.show();
        // hasFocus() is true only in the active window. Without this activation the focus waits
        // below would run out.
        QApplication::setActiveWindow(&backdrop);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&backdrop));
        EXPECT_EQ(field->height(), 32);

        const QColor accent = Theme::Colors::accent.resolve(appearance);
        const QColor fill = over(Theme::Colors::surfaceRaised.resolve(appearance), background);
        // Column 100 is the middle of the 200-pixel field, clear of its corners. The two rows tell
        // the line widths apart: a 1-pixel border colours only row 0, while the ring also reaches
        // into row 1.
        const QPoint edge(100, 0);
        const QPoint belowEdge(100, 1);

        field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 5000));
        QImage image = backdrop.render();
        EXPECT_TRUE(near(pixelAt(image, &backdrop, field, edge), accent));
        // A 1.5-pixel ring covers half of the second row.
        EXPECT_TRUE(near(pixelAt(image, &backdrop, field, belowEdge), over(withAlpha(accent, 0.5), fill), 12));

        other->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !field->hasFocus(); }, 5000));
        image = backdrop.render();
        // The border is blended over the fill, not over the window background, because the line
        // lies on the field's own surface.
        EXPECT_TRUE(near(pixelAt(image, &backdrop, field, edge), over(Theme::Colors::border.resolve(appearance), fill)));
        EXPECT_TRUE(near(pixelAt(image, &backdrop, field, belowEdge), fill));
        EXPECT_TRUE(near(field->palette().color(QPalette::Text), Theme::Colors::textPrimary.resolve(appearance), 0));
    }
}

// Reads focusProgress() straight after setFocus(), with no events processed in between; a wait
// there could let the change finish and fail the first check. The end value is compared exactly,
// so the animation has to land on 1.0, not merely near it.
TEST_F(CorvaneFieldTest, FocusChangeAnimatesWhenMotionIsOn)
{
    Motion::setEnabled(true);
    Backdrop backdrop(Appearance::Dark, darkBackdrop);
    auto* field = new CorvaneField();
    backdrop.column()->addWidget(field);
    backdrop.show();
    QApplication::setActiveWindow(&backdrop);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&backdrop));
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    EXPECT_LT(field->focusProgress(), 1.0);  // not yet: the change runs on the event loop
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->focusProgress() == 1.0; }, 10000));
}

TEST_F(CorvaneFieldTest, AutofocusTakesFocusOnlyWhenAsked)
{
    for (const bool autofocus : {true, false}) {
        Backdrop backdrop(Appearance::Dark, darkBackdrop);
        auto* plain = new QLineEdit();
        auto* field = new CorvaneField(nullptr, autofocus);
        backdrop.column()->addWidget(plain);
        backdrop.column()->addWidget(field);
        // The plain edit asks for focus before the window is shown, so an autofocus field has to
        // take it from another widget, and one without autofocus has to leave it alone.
        plain->setFocus();
        backdrop.show();
        QApplication::setActiveWindow(&backdrop);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&backdrop));
        // Settles either way once the queued autofocus has had its turn.
        QTest::qWaitFor([&] { return field->hasFocus(); }, autofocus ? 5000 : 200);
        // The result of the wait is ignored because for false a timeout is the expected end: the
        // full 200 ms give a stray focus request time to arrive. For true the wait returns as soon
        // as the field has focus.
        EXPECT_EQ(field->hasFocus(), autofocus);
    }
}

class BasicViewsTest : public KitTest {};

// The tags are there to catch rich text, which QLabel's default format would detect and interpret.
// Upper-casing covers the whole string, tags included.
TEST_F(BasicViewsTest, LabelsShowTextPlainWithTheirCase)
{
    SectionLabel section(u"Recent <b>notes</b>"_s);
    FieldLabel field(u"Email <i>address</i>"_s);
    EXPECT_EQ(section.text(), u"RECENT <B>NOTES</B>"_s);
    EXPECT_EQ(field.text(), u"Email <i>address</i>"_s);
    for (const QLabel* label : {static_cast<QLabel*>(&section), static_cast<QLabel*>(&field)})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // QFont keeps the spacing in 64ths, so 0.8 is stored as 51/64, about 0.797. An exact
    // comparison would fail.
    EXPECT_NEAR(section.font().letterSpacing(), 0.8, 0.01);
    EXPECT_EQ(field.font().letterSpacing(), 0);
}

TEST_F(BasicViewsTest, EmptyStateAndSearchFieldKeepTheirSizes)
{
    Backdrop backdrop(Appearance::Dark, darkBackdrop);
    // Sixty letters with each pair turned into a letter and a space make thirty one-letter words,
    // so the message has places to wrap and can keep within its 320 limit.
    auto* empty = new EmptyState(u"magnifyingglass"_s, u"No matches"_s, QString(60, u'w').replace(u"ww"_s, u"w "_s));
    auto* search = new SearchField(u"Search"_s);
    backdrop.column()->addWidget(empty);
    backdrop.column()->addWidget(search);
    // Far more text than the line edit can show: it must scroll inside the 180 pixels instead of
    // widening the field.
    search->setText(QString(300, u'x'));
    backdrop.render();
    EXPECT_GE(empty->height(), 200);
    const auto labels = empty->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_LE(labels.last()->width(), 320);
    EXPECT_EQ(search->lineEdit()->width(), 180);
}

TEST_F(BasicViewsTest, TextColoursFollowAnAppearanceGivenLater)
{
    // A row built on its own, then placed in a dark window, whose appearance then flips.
    Backdrop backdrop(Appearance::Dark, darkBackdrop);
    auto* row = new ListRow();
    auto* title = new PageTitle(u"Title"_s);
    auto* field = new CorvaneField();
    row->contentLayout()->addWidget(title);
    row->contentLayout()->addWidget(field);
    backdrop.column()->addWidget(row);
    // The first pass is already dark, so setAppearance() is not called and the colours must come
    // from the placement in the window alone. The next two passes flip there and back, which also
    // shows that nothing is left over from the light one.
    for (const Appearance appearance : {Appearance::Dark, Appearance::Light, Appearance::Dark}) {
        if (appearance != appearanceOf(&backdrop))
            setAppearance(&backdrop, appearance);
        backdrop.render();
        const QColor text = Theme::Colors::textPrimary.resolve(appearance);
        EXPECT_EQ(title->palette().color(QPalette::WindowText), text);
        EXPECT_EQ(field->palette().color(QPalette::Text), text);
    }
}

// Checks the rule twice: as a value from listRowFill(), and in a drawn row, which shows that the
// widget's two flags lead to the same fill on screen.
TEST_F(BasicViewsTest, ListRowSelectionWinsOverHover)
{
    const QColor accent = Theme::Colors::accent.resolve(Appearance::Dark);
    const struct {
        bool selected;
        bool hovering;
        QColor fill;
    } cases[] = {
        {true, true, withAlpha(accent, 0.14)},
        {true, false, withAlpha(accent, 0.14)},
        {false, true, Theme::white(0.06)},
        {false, false, Qt::transparent},
    };
    for (const auto& [selected, hovering, fill] : cases) {
        SCOPED_TRACE(selected * 2 + hovering);
        // The comparison is exact. Qt::transparent is black with alpha 0, so white with alpha 0
        // would fail here although it draws the same.
        EXPECT_EQ(listRowFill(selected, hovering, Appearance::Dark), fill);
        Backdrop backdrop(Appearance::Dark, darkBackdrop);
        auto* row = new ListRow();
        row->contentLayout()->addWidget(new QLabel(u"Row"_s));
        row->setSelected(selected);
        row->setHovering(hovering);
        row->setFixedWidth(240);  // room right of the label to sample the background
        backdrop.column()->addWidget(row);
        const QImage image = backdrop.render();
        EXPECT_TRUE(near(pixelAt(image, &backdrop, row, QPoint(row->width() - 14, row->height() / 2)),
                         over(fill, darkBackdrop)));
    }
}

class PillControlsTest : public KitTest {};

// The button list, the layout row, the symbols, the help texts and the callbacks must agree on one
// order. Index 1 is the button whose symbol and help depend on the paused flag.
TEST_F(PillControlsTest, FourButtonsWithSymbolsHelpAndActions)
{
    for (const bool paused : {false, true}) {
        GlassPill pill;
        QStringList calls;
        PillControls controls(&pill, pill.row(), paused, u"recording"_s,
                              {[&] { calls << u"stop"_s; }, [&] { calls << u"toggle"_s; },
                               [&] { calls << u"restart"_s; }, [&] { calls << u"delete"_s; }});
        const auto buttons = controls.buttons();
        ASSERT_EQ(buttons.size(), 4);
        QStringList symbols, help;
        for (PillIconButton* button : buttons) {
            symbols << button->symbol();
            help << button->toolTip();
            EXPECT_EQ(pill.row()->indexOf(button), buttons.indexOf(button));
        }
        EXPECT_EQ(symbols, (QStringList{u"stop.fill"_s, paused ? u"play.fill"_s : u"pause.fill"_s,
                                        u"arrow.counterclockwise"_s, u"trash"_s}));
        EXPECT_EQ(help, (QStringList{u"End the recording"_s,
                                     paused ? u"Resume the recording"_s : u"Pause the recording"_s,
                                     u"Restart: discard this recording and start again"_s,
                                     u"Delete the recording"_s}));
        EXPECT_EQ(buttons.at(0)->circleFill(), Theme::destructiveRed());
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(buttons.at(i)->circleFill(), Theme::white(0.14));

        // Lays out the row so that the buttons have their real sizes; only then does (16, 16)
        // surely meet the circle.
        pill.adjustSize();
        for (PillIconButton* button : buttons) {
            QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1));  // outside the circle
            QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(16, 16));
        }
        // Eight clicks but four calls: the one at the corner must do nothing, and the one in the
        // middle must fire exactly once.
        EXPECT_EQ(calls, (QStringList{u"stop"_s, u"toggle"_s, u"restart"_s, u"delete"_s}));

        // The list of buttons was taken before this call, so the check also needs setPaused() to
        // change the existing button rather than put a new one in its place.
        controls.setPaused(!paused);
        EXPECT_EQ(buttons.at(1)->symbol(), paused ? u"pause.fill"_s : u"play.fill"_s);
    }
}

// 754 seconds are 12 x 60 + 34, hence 12:34. The text is read after setLive(false) to show that
// dimming leaves the time alone.
TEST_F(PillControlsTest, TimerDimsWhenNotLiveAndKeepsItsTime)
{
    PillTimer timer(754, true);
    EXPECT_EQ(timer.textColour(), Theme::white(1));
    EXPECT_GE(timer.sizeHint().width(), 44);
    timer.setLive(false);
    EXPECT_EQ(timer.textColour(), Theme::white(0.7));
    EXPECT_EQ(timer.text(), u"12:34"_s);
    // Digits in equal cells: the width does not change with the digits shown.
    PillTimer ones(111);
    // 111 seconds are 1 minute 51 and 888 are 14 minutes 48, so equal hints also mean that a
    // one-digit minute gets the room of two digits.
    PillTimer eights(888);
    EXPECT_EQ(ones.sizeHint(), eights.sizeHint());
}

TEST_F(PillControlsTest, PillDrawsSmokedGlassWithItsEdges)
{
    Backdrop backdrop(Appearance::Light, lightBackdrop);
    auto* pill = new GlassPill();
    pill->row()->addWidget(new PillLogo());
    pill->row()->addWidget(new PillDivider());
    pill->row()->addWidget(new PillTimer(65, true));
    backdrop.column()->addWidget(pill);
    const QImage image = backdrop.render();
    // 32 for the content, 6 of padding above and below, and one more row at the top and the bottom
    // for the outer line: 46.
    EXPECT_EQ(pill->height(), 32 + 2 * 6 + 2);
    // Smoke over the blur stand-in in the middle of the glass, dark in the light appearance too.
    const QColor glass = over(withAlpha(Theme::smokeGrey(), 0.48), over(BlurBackground::fill(), lightBackdrop));
    // The expected glass is built from the bottom up: backdrop, blur fill, smoke. The order
    // matters, because each translucent layer mixes with what is already there. The sample point
    // near the right end keeps clear of the timer's digits.
    const QPoint between(pill->width() - 10, pill->height() / 2);
    EXPECT_TRUE(near(pixelAt(image, &backdrop, pill, between), glass));
    // The outer black line lies in the band just outside the glass, the white highlight just inside.
    const int middle = pill->width() / 2;
    // Black at 0.8 over 245 leaves about 49. This line is blended over the bare backdrop, as no
    // glass lies under it, while the highlight one row further in is blended over the glass.
    EXPECT_TRUE(near(pixelAt(image, &backdrop, pill, QPoint(middle, 0)), over(Theme::black(0.8), lightBackdrop)));
    EXPECT_TRUE(near(pixelAt(image, &backdrop, pill, QPoint(middle, 1)), over(Theme::white(0.38), glass)));
}

class ShortcutKeysTest : public KitTest {};

TEST_F(ShortcutKeysTest, OneCapPerLabelInOrderFourApart)
{
    const QList<QStringList> lists = {{}, {u"Ctrl"_s}, {u"Ctrl"_s, u"Alt"_s, u"Space"_s}};
    for (const QStringList& labels : lists) {
        SCOPED_TRACE(labels.join(u'+').toStdString());
        ShortcutKeys keys(labels, ShortcutKeys::Style::OnSurface);
        const QList<QRectF> caps = keys.capRects();
        ASSERT_EQ(caps.size(), labels.size());
        // Leaves the pass early, since first() and last() below must not be called on an empty
        // list.
        if (labels.isEmpty()) {
            EXPECT_EQ(keys.sizeHint(), QSize(0, 0));
            continue;
        }
        EXPECT_EQ(caps.first().left(), 0);
        // QRectF::right() is left plus width, so the difference is the gap itself; with an integer
        // QRect it would come out one too large.
        for (qsizetype i = 1; i < caps.size(); ++i)
            EXPECT_DOUBLE_EQ(caps.at(i).left() - caps.at(i - 1).right(), 4);
        // Cap widths may be fractions, so the hint rounds up; rounding down would cut into the
        // right edge of the last cap.
        EXPECT_EQ(keys.sizeHint().width(), qCeil(caps.last().right()));
    }
}

// Draws both styles in both appearances. OnDark must give the same whites in each, while OnSurface
// must resolve its colours for the window it sits in.
TEST_F(ShortcutKeysTest, OnSurfaceFollowsTheAppearanceOnDarkDoesNot)
{
    for (const auto& [appearance, background] :
         {std::pair{Appearance::Dark, darkBackdrop}, std::pair{Appearance::Light, lightBackdrop}}) {
        for (const auto style : {ShortcutKeys::Style::OnSurface, ShortcutKeys::Style::OnDark}) {
            Backdrop backdrop(appearance, background);
            auto* keys = new ShortcutKeys({u"Ctrl"_s, u"Space"_s}, style);
            backdrop.column()->addWidget(keys);
            const QImage image = backdrop.render();
            const QColor fill = style == ShortcutKeys::Style::OnDark ? Theme::white(0.12)
                                                                     : Theme::Colors::surface.resolve(appearance);
            const QColor label = style == ShortcutKeys::Style::OnDark ? QColor(Qt::white)
                                                                      : Theme::Colors::textPrimary.resolve(appearance);
            EXPECT_EQ(keys->colours().label, label);
            // Uses the second cap so that an offset along the row is covered too. Truncating
            // left() moves the point by less than a pixel, so it still lies more than 2 pixels
            // inside the cap, before the label.
            const QRectF cap = keys->capRects().at(1);
            EXPECT_TRUE(near(pixelAt(image, &backdrop, keys, QPoint(int(cap.left()) + 3, int(cap.center().y()))),
                             over(fill, background)));
        }
    }
}
