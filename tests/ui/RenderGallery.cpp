/*
 * Draws the kit's controls in their various states and saves a PNG of each group in a light and a
 * dark appearance. The test at the end runs a table of builders; each fills the column of a fresh
 * Backdrop, which is then rendered, written to the render folder and read back. The pictures are
 * for looking at: the test itself checks just that a file was written and that something in it
 * differs from the background. Builders share no widgets, so a new group needs a builder and an
 * entry in the table.
 */
#include "KitFixture.h"

#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"
#include "ui/CorvaneField.h"
#include "ui/Glass.h"
#include "ui/PillControls.h"
#include "ui/ShortcutKeys.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QTest>

#include <functional>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

using Kind = CorvaneButtonStyle::Kind;
using Size = CorvaneButtonStyle::Size;

// Puts the widgets side by side at their own widths: the stretch at the end takes the spare width,
// which would otherwise be spread among them. The layout makes the container their parent, so the
// caller has just the container to place.
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = 12)
{
    auto* container = new QWidget();
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets)
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return container;
}

void buildButtons(Backdrop& backdrop)
{
    backdrop.column()->addWidget(new SectionLabel(u"Kinds at rest, regular / small / icon"_s));
    const std::pair<Kind, QString> kinds[] = {{Kind::Primary, u"Save"_s}, {Kind::Destructive, u"Delete"_s},
                                              {Kind::Secondary, u"Export"_s}, {Kind::Outline, u"Cancel"_s},
                                              {Kind::Ghost, u"Select all"_s}};
    // One row for each kind: regular, small, regular with a symbol, and icon size, which gets an
    // empty title and a symbol alone.
    for (const auto& [kind, title] : kinds) {
        auto* small = new CorvaneButton(title, {kind, Size::Small});
        auto* withSymbol = new CorvaneButton(title, {kind, Size::Regular});
        withSymbol->setSymbol(u"trash"_s);
        auto* icon = new CorvaneButton(QString(), {kind, Size::Icon});
        icon->setSymbol(u"xmark"_s);
        backdrop.column()->addWidget(row({new CorvaneButton(title, {kind, Size::Regular}), small, withSymbol, icon}));
    }
    backdrop.column()->addWidget(new SectionLabel(u"Primary: hovered, pressed, disabled, disabled and hovered"_s));
    auto* hovered = new CorvaneButton(u"Hovered"_s, {Kind::Primary, Size::Regular});
    hover(hovered);
    auto* pressed = new CorvaneButton(u"Pressed"_s, {Kind::Primary, Size::Regular});
    // Sets the down state directly, so the pressed look holds without a mouse press that would
    // have to be released.
    pressed->setDown(true);
    auto* disabled = new CorvaneButton(u"Disabled"_s, {Kind::Primary, Size::Regular});
    disabled->setEnabled(false);
    auto* disabledHovered = new CorvaneButton(u"Disabled"_s, {Kind::Primary, Size::Regular});
    hover(disabledHovered);
    // Disabled after hovering, so the picture shows a button that was disabled while the pointer
    // was on it.
    disabledHovered->setEnabled(false);
    backdrop.column()->addWidget(row({hovered, pressed, disabled, disabledHovered}));
    auto* outlineHot = new CorvaneButton(u"Outline hot"_s, {Kind::Outline, Size::Small});
    hover(outlineHot);
    auto* ghostHot = new CorvaneButton(u"Ghost hot"_s, {Kind::Ghost, Size::Small});
    hover(ghostHot);
    auto* secondaryHot = new CorvaneButton(u"Secondary hot"_s, {Kind::Secondary, Size::Small});
    hover(secondaryHot);
    backdrop.column()->addWidget(row({outlineHot, ghostHot, secondaryHot}));
}

void buildFields(Backdrop& backdrop)
{
    auto* label = new FieldLabel(u"Email"_s);
    auto* empty = new CorvaneField();
    empty->setPlaceholderText(u"you@example.com"_s);
    auto* filled = new CorvaneField();
    filled->setText(u"ana@example.com"_s);
    auto* focused = new CorvaneField();
    focused->setText(u"Focused field"_s);
    auto* disabled = new CorvaneField();
    disabled->setText(u"Disabled"_s);
    disabled->setEnabled(false);
    // One width for the four fields, so that their states can be compared edge to edge.
    for (QWidget* field : {static_cast<QWidget*>(empty), static_cast<QWidget*>(filled),
                           static_cast<QWidget*>(focused), static_cast<QWidget*>(disabled)})
        field->setFixedWidth(260);
    backdrop.column()->addWidget(label);
    backdrop.column()->addWidget(empty);
    backdrop.column()->addWidget(filled);
    backdrop.column()->addWidget(focused);
    backdrop.column()->addWidget(disabled);
    // A field has keyboard focus only in an active window, so this builder shows and activates the
    // backdrop itself before setFocus; the field must already be in the column by then.
    backdrop.show();
    QApplication::setActiveWindow(&backdrop);
    QTest::qWaitForWindowActive(&backdrop);
    focused->setFocus();
    // Leaves no selection over the text and puts the cursor at its start, so the focused field
    // differs from the filled one by its focus look.
    focused->deselect();
    focused->setCursorPosition(0);
}

void buildBasicViews(Backdrop& backdrop)
{
    backdrop.setMinimumWidth(560);
    backdrop.column()->addWidget(new PageTitle(u"Dictations"_s));
    backdrop.column()->addWidget(new SectionLabel(u"This week"_s));
    // The card's content gets its 16 pixels of padding from the inner widget's layout set here.
    auto* card = new Card();
    auto* inside = new QWidget();
    auto* insideLayout = new QVBoxLayout(inside);
    insideLayout->setContentsMargins(16, 16, 16, 16);
    insideLayout->addWidget(new FieldLabel(u"Card content at the leading edge"_s));
    // The tags must appear in the picture as typed; bold text here would mean the label reads
    // record text as markup.
    insideLayout->addWidget(new ThemedLabel(u"<b>not bold</b>: record text stays plain"_s, Theme::Fonts::body(),
                                            Theme::Colors::textPrimary));
    card->contentLayout()->addWidget(inside);
    backdrop.column()->addWidget(card);
    backdrop.column()->addWidget(new SearchField(u"Search"_s));
    auto* selected = new ListRow();
    selected->contentLayout()->addWidget(new ThemedLabel(u"Selected row"_s, Theme::Fonts::rowTitle(),
                                                         Theme::Colors::textPrimary));
    // The selected and hovered states are set by call, so all three row looks fit in one picture
    // without a pointer.
    selected->setSelected(true);
    auto* hovered = new ListRow();
    hovered->contentLayout()->addWidget(new ThemedLabel(u"Hovered row"_s, Theme::Fonts::rowTitle(),
                                                        Theme::Colors::textPrimary));
    hovered->setHovering(true);
    auto* plain = new ListRow();
    plain->contentLayout()->addWidget(new ThemedLabel(u"Plain row"_s, Theme::Fonts::rowTitle(),
                                                      Theme::Colors::textPrimary));
    backdrop.column()->addWidget(selected);
    backdrop.column()->addWidget(hovered);
    backdrop.column()->addWidget(plain);
    backdrop.column()->addWidget(new EmptyState(
        u"magnifyingglass"_s, u"No dictations yet"_s,
        u"Hold the shortcut and speak: what you say is written where the cursor is, and kept here."_s));
}

void buildPill(Backdrop& backdrop)
{
    auto* pill = new GlassPill();
    pill->row()->addWidget(new PillLogo());
    pill->row()->addWidget(new PillDivider());
    pill->row()->addWidget(new PillTimer(754, true));
    // The controls receive the pill's row as an argument instead of being added with addWidget
    // like the logo, divider and timer.
    new PillControls(pill, pill->row(), false, u"recording"_s, {});
    // Left alignment keeps the pill at its own width; without it the column would stretch it
    // across the backdrop.
    backdrop.column()->addWidget(pill, 0, Qt::AlignLeft);

    auto* paused = new GlassPill();
    paused->row()->addWidget(new PillLogo());
    paused->row()->addWidget(new PillTimer(3729, false));
    paused->row()->addWidget(new PillDivider());
    // Both flags are the reverse of those in the first pill: false for the timer, true for the
    // controls.
    new PillControls(paused, paused->row(), true, u"note"_s, {});
    backdrop.column()->addWidget(paused, 0, Qt::AlignLeft);

    auto* glass = new GlassPill();
    glass->row()->addWidget(new ShortcutKeys({u"Ctrl"_s, u"Alt"_s, u"Space"_s}, ShortcutKeys::Style::OnDark));
    // The accent is resolved for the dark appearance in both pictures, to go with the OnDark key
    // caps beside it, so it does not follow the backdrop.
    glass->row()->addWidget(new PillIconButton(u"checkmark"_s, u"Done"_s, Theme::Colors::accent.resolve(Appearance::Dark)));
    backdrop.column()->addWidget(glass, 0, Qt::AlignLeft);
}

void buildKeyCaps(Backdrop& backdrop)
{
    backdrop.column()->addWidget(new SectionLabel(u"On a surface"_s));
    backdrop.column()->addWidget(new ShortcutKeys({u"Ctrl"_s, u"Shift"_s, u"D"_s}, ShortcutKeys::Style::OnSurface));
    backdrop.column()->addWidget(new ShortcutKeys({u"right Alt"_s}, ShortcutKeys::Style::OnSurface));
    backdrop.column()->addWidget(new SectionLabel(u"On dark glass"_s));
    // OnDark caps are shown on smoked glass rather than straight on the backdrop, which is pale in
    // the light picture.
    auto* glass = new SmokedGlass(18, SmokedGlass::standardTint);
    auto* layout = new QHBoxLayout(glass);
    layout->setContentsMargins(13, 13, 13, 13);
    layout->addWidget(new ShortcutKeys({u"Menu"_s, u"Space"_s}, ShortcutKeys::Style::OnDark));
    backdrop.column()->addWidget(glass, 0, Qt::AlignLeft);
}

// Glass swatches: the smoked glass at the radii the panels use and at tints 0, 0.48 and 1, then
// the glass capsule.
class GlassSwatches : public QWidget {
public:
    // Room for everything paintEvent draws at fixed places: the sixth swatch ends at x 1 + 5 * 100
    // + 90 = 591, and the capsules end at y 140 + 36 = 176.
    GlassSwatches() { setMinimumSize(602, 190); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Coloured bands behind the glass, so its translucency shows.
        const QColor bands[] = {QColor(230, 80, 60), QColor(60, 160, 90), QColor(240, 200, 60), QColor(70, 110, 220)};
        // Bands start at y 20, 60, 100 and 140: the first three run behind the swatches, which
        // span y 1 to 111, and the fourth behind the top of the capsules.
        for (int i = 0; i < 4; ++i)
            painter.fillRect(QRect(0, 20 + i * 40, width(), 14), bands[i]);
        // The first four change the radius at one tint; the last two hold the radius at 28 and
        // take the tint to both ends of its range.
        const struct {
            qreal radius;
            double tint;
        } swatches[] = {{22, 0.48}, {18, 0.48}, {40, 0.48}, {20, 0.48}, {28, 0.0}, {28, 1.0}};
        qreal x = 1;
        for (const auto& [radius, tint] : swatches) {
            smokedGlass(painter, QRectF(x, 1, 90, 110), radius, tint);
            x += 100;
        }
        // The capsule is told the appearance, looked up from this widget at paint time; the
        // swatches above are drawn without one. The two capsules differ in their last flag alone.
        glassCapsule(painter, QRectF(1, 140, 160, 36), appearanceOf(this), false);
        glassCapsule(painter, QRectF(181, 140, 160, 36), appearanceOf(this), true);
    }
};

void buildGlass(Backdrop& backdrop)
{
    backdrop.column()->addWidget(new GlassSwatches());
}

}  // namespace

TEST(RenderGallery, EveryKitControlInBothAppearances)
{
    // Turned off before any control is built, so that no picture catches a state halfway through a
    // change.
    Motion::setEnabled(false);
    // The folder comes from the build as a macro. mkpath also makes missing parent folders and
    // succeeds when the folder is already there, so repeated runs write over the same files.
    const QDir folder(QStringLiteral(CORVANE_UI_RENDER_DIR));
    ASSERT_TRUE(folder.mkpath(u"."_s));
    // The name becomes the first part of the file name, as in pill-dark.png, so two entries with
    // the same name would overwrite each other. Six builders in two appearances give twelve
    // pictures.
    const std::pair<QString, std::function<void(Backdrop&)>> galleries[] = {
        {u"buttons"_s, buildButtons}, {u"fields"_s, buildFields},   {u"basic-views"_s, buildBasicViews},
        {u"pill"_s, buildPill},       {u"key-caps"_s, buildKeyCaps}, {u"glass"_s, buildGlass},
    };
    for (const auto& [name, build] : galleries) {
        for (const auto& [appearance, suffix, background] :
             {std::tuple{Appearance::Light, u"light"_s, QColor(236, 236, 238)},
              std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
            SCOPED_TRACE((name + u'-' + suffix).toStdString());
            // A new backdrop each round: it owns the widgets the builder adds, and they go with it
            // before the next picture.
            Backdrop backdrop(appearance, background);
            build(backdrop);
            const QImage image = backdrop.render();
            const QString path = folder.filePath(name + u'-' + suffix + u".png"_s);
            ASSERT_TRUE(image.save(path));
            // Something was drawn on the backdrop.
            const QImage saved(path);
            // The check reads the file back, so it covers what is on disk and not just the image
            // in memory.
            ASSERT_FALSE(saved.isNull());
            bool drawn = false;
            // Looks at every second pixel in both directions and stops at the first that is not
            // the background. PNG keeps colours exactly, so a plain comparison will do.
            for (int y = 0; y < saved.height() && !drawn; y += 2)
                for (int x = 0; x < saved.width() && !drawn; x += 2)
                    drawn = saved.pixelColor(x, y) != background;
            EXPECT_TRUE(drawn);
        }
    }
    // The setting outlives this test, so it is turned on again for tests that run later in the
    // same process.
    Motion::setEnabled(true);
}
