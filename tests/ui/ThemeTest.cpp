/*
 * Checks theme colours in light and dark, how a widget finds its appearance, and what symbols and
 * card edges look like pixel by pixel. An appearance is looked up from the widget through its
 * ancestors and falls back to the system's, which follows the application palette. Because that
 * palette is shared by the whole process, the test that changes it puts the original back at the
 * end. The drawing tests render into images and then sample or count pixels, with tolerances where
 * antialiasing blurs an edge.
 */
#include "ui/BasicViews.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace corvane;

namespace {

QColor rgba(int r, int g, int b, qreal alpha)
{
    QColor color(r, g, b);
    color.setAlphaF(float(alpha));
    return color;
}

// rgb() leaves out the real alpha, so alpha is compared separately. The tolerance is just over
// half an 8-bit step: 0.88 rounds to 224/255, about 0.8784, which is 0.0016 off and still passes.
void expectColour(const QColor& actual, const QColor& expected)
{
    EXPECT_EQ(actual.rgb(), expected.rgb()) << actual.name().toStdString() << " vs " << expected.name().toStdString();
    EXPECT_NEAR(actual.alphaF(), expected.alphaF(), 0.002);
}

}  // namespace

TEST(Theme, ColoursResolvePerAppearance)
{
    const struct {
        const char* name;
        const AdaptiveColor& colour;
        QColor light;
        QColor dark;
    } cases[] = {
        {"surface", Theme::Colors::surface, rgba(255, 255, 255, 0.88), rgba(0x1E, 0x1E, 0x20, 0.82)},
        {"surfaceRaised", Theme::Colors::surfaceRaised, rgba(255, 255, 255, 0.70), rgba(255, 255, 255, 0.06)},
        {"border", Theme::Colors::border, rgba(0, 0, 0, 0.09), rgba(255, 255, 255, 0.14)},
        {"sidebarSelection", Theme::Colors::sidebarSelection, rgba(0, 0, 0, 0.07), rgba(255, 255, 255, 0.12)},
        {"textPrimary", Theme::Colors::textPrimary, rgba(0x1D, 0x1D, 0x1F, 1), rgba(255, 255, 255, 1)},
        {"textSecondary", Theme::Colors::textSecondary, rgba(0x6E, 0x6E, 0x73, 1), rgba(0xD1, 0xD1, 0xD6, 1)},
        {"textTertiary", Theme::Colors::textTertiary, rgba(0x86, 0x86, 0x8B, 1), rgba(0xA1, 0xA1, 0xA6, 1)},
        {"accent", Theme::Colors::accent, rgba(0x00, 0x71, 0xE3, 1), rgba(0x29, 0x97, 0xFF, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectColour(c.colour.resolve(Appearance::Light), c.light);
        expectColour(c.colour.resolve(Appearance::Dark), c.dark);
    }
}

TEST(Theme, WidgetsTakeTheNearestAncestorsAppearance)
{
    QWidget window;
    auto* panel = new QWidget(&window);
    auto* leaf = new QWidget(panel);

    setAppearance(&window, Appearance::Dark);
    EXPECT_EQ(appearanceOf(leaf), Appearance::Dark);
    // The light and dark alphas of this colour, 0.70 and 0.06, are far apart, so the value shows
    // which appearance resolve() picked for the widget.
    EXPECT_NEAR(Theme::Colors::surfaceRaised.resolve(leaf).alphaF(), 0.06, 0.002);

    setAppearance(panel, Appearance::Light);  // a light panel inside a dark window
    EXPECT_EQ(appearanceOf(leaf), Appearance::Light);
    EXPECT_NEAR(Theme::Colors::surfaceRaised.resolve(leaf).alphaF(), 0.70, 0.002);
    EXPECT_EQ(appearanceOf(&window), Appearance::Dark);

    // The window above is still dark, so a light result shows that the lookup stops at the panel's
    // unmatched name and doesn't go on to the window.
    setAppearanceName(panel, "high-contrast");  // no match: light
    EXPECT_EQ(appearanceOf(leaf), Appearance::Light);

    QWidget other;
    setAppearance(&other, Appearance::Dark);
    // After the move the nearest ancestor with an appearance is the new window, so an answer
    // remembered from the old parents would be wrong.
    leaf->setParent(&other);
    EXPECT_EQ(appearanceOf(leaf), Appearance::Dark);

    // A widget's appearance goes with it: one made later, perhaps where it was, has none of its own.
    for (int round = 0; round < 4; ++round) {
        delete new QWidget;
        auto* gone = new QWidget;
        // Uses the opposite of the system appearance, so that anything left behind by the deleted
        // widget would give the fresh one a different answer.
        setAppearance(gone, systemAppearance() == Appearance::Dark ? Appearance::Light : Appearance::Dark);
        delete gone;
        const QWidget fresh;
        EXPECT_EQ(appearanceOf(&fresh), systemAppearance());
    }
}

TEST(Theme, SystemAppearanceFollowsThePaletteWindowColour)
{
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    QApplication::setPalette(dark);
    // Has neither a parent nor an appearance of its own, so it depends on the palette alone. The
    // same widget is asked again after the second palette change, which shows that the result
    // isn't fixed at creation.
    QWidget free;
    EXPECT_EQ(appearanceOf(&free), Appearance::Dark);
    QPalette light = original;
    light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    QApplication::setPalette(light);
    EXPECT_EQ(appearanceOf(&free), Appearance::Light);
    QApplication::setPalette(original);
}

TEST(Symbols, EveryUsedSymbolLoadsAndDrawsInItsTint)
{
    const char* names[] = {"bolt.fill", "xmark", "stop.fill", "play.fill", "pause.fill", "arrow.counterclockwise",
                           "trash", "magnifyingglass", "ellipsis", "checkmark", "chevron.left", "chevron.up",
                           "chevron.down", "photo", "play.rectangle", "waveform", "exclamationmark.triangle.fill",
                           "speaker.wave.2.fill", "speaker.slash.fill", "mic.slash.fill", "video.fill",
                           "video.slash.fill", "rectangle.slash", "cursorarrow.rays"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Symbols::isKnown(QString::fromLatin1(name)));
        const QImage image = Symbols::pixmap(QString::fromLatin1(name), 14, QFont::DemiBold, QColor(255, 69, 58)).toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(14, 14));
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are compared. In partly covered edge pixels, rounding
                // of premultiplied colour can shift the tint slightly.
                if (pixel.alpha() == 255) {
                    ++opaque;
                    EXPECT_EQ(pixel.rgb(), QColor(255, 69, 58).rgb());
                }
            }
        }
        // Guards against a symbol that loads but draws next to nothing, in which case the colour
        // check above would pass without testing a pixel.
        EXPECT_GT(opaque, 4);
    }
    EXPECT_FALSE(Symbols::isKnown(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(Symbols::pixmap(QStringLiteral("no.such.symbol"), 14, QFont::Normal, Qt::white).isNull());
}

// The detail toolbar's back, previous and next are chevrons as large as the icons beside them: open
// strokes across most of the symbol's box, not small solid triangles.
TEST(Symbols, ChevronsAreStrokesAcrossTheSymbol)
{
    for (const char* name : {"chevron.left", "chevron.up", "chevron.down"}) {
        SCOPED_TRACE(name);
        const QImage image = Symbols::pixmap(QString::fromLatin1(name), 14, QFont::Normal, Qt::white).toImage();
        ASSERT_FALSE(image.isNull());
        // Starts as a null rectangle, which a union ignores, so the bounds begin at the first
        // inked pixel.
        QRect inked;
        int ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).alpha() > 128) {
                    inked |= QRect(x, y, 1, 1);
                    ++ink;
                }
            }
        }
        // The longer side is measured because a left chevron is tall while the up and down ones
        // are wide. It must span at least 10 of the 14 pixels.
        EXPECT_GE(std::max(inked.width(), inked.height()), 10);
        // A solid triangle fills about half of its bounding box, an open stroke much less. For
        // bounds of 12 by 6 the ink must stay below 36 pixels.
        EXPECT_LT(ink, inked.width() * inked.height() / 2) << "filled like a solid shape";
    }
}

// A card's edge: one whole pixel band just inside the box along its straight sides, nothing inside it
// or in the corners the rounding cuts off, and the same line a 1-pixel pen half a pixel in draws.
TEST(InnerEdge, CoversThePixelBandInsideTheBoxAndFollowsTheCorners)
{
    const QRectF box(0, 0, 120, 60);
    const QColor edge(200, 40, 40);
    auto painted = [&](const std::function<void(QPainter&)>& paint) {
        QImage image(box.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter);
        return image;
    };
    const QImage ring = painted([&](QPainter& painter) { paintInnerEdge(painter, box, 16, edge); });
    // The middle of each side. In a 120 by 60 image the last column is 119 and the last row 59.
    for (const QPoint onEdge : {QPoint(60, 0), QPoint(60, 59), QPoint(0, 30), QPoint(119, 30)}) {
        EXPECT_EQ(ring.pixelColor(onEdge).alpha(), 255) << onEdge.x() << "," << onEdge.y();
        EXPECT_EQ(ring.pixelColor(onEdge).rgb(), edge.rgb());
    }
    // One pixel further in on each side, the centre, and points cut off by the rounding. With
    // radius 16, the middle of pixel (2, 2) lies about 19 from the corner's centre at (16, 16), so
    // it is outside the curve.
    for (const QPoint clear : {QPoint(60, 1), QPoint(60, 58), QPoint(1, 30), QPoint(118, 30), QPoint(60, 30),
                               QPoint(0, 0), QPoint(119, 59), QPoint(2, 2)})
        EXPECT_EQ(ring.pixelColor(clear).alpha(), 0) << clear.x() << "," << clear.y();

    const QImage stroked = painted([&](QPainter& painter) {
        painter.setPen(QPen(edge, 1));
        // A 1-pixel pen reaches half a pixel to either side of its path. Insetting the path by 0.5
        // and using radius 15.5 puts the outer edge of the line on the box with radius 16.
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 15.5, 15.5);
    });
    int inked = 0;
    int apart = 0;
    for (int y = 0; y < ring.height(); ++y) {
        for (int x = 0; x < ring.width(); ++x) {
            const int a = ring.pixelColor(x, y).alpha();
            const int b = stroked.pixelColor(x, y).alpha();
            inked += a > 0 || b > 0;
            // Corner pixels may differ somewhat, since a fill and a stroke are antialiased
            // differently. Only a gap of more than 96 in alpha counts as straying.
            apart += std::abs(a - b) > 96;
        }
    }
    // Stops two almost blank images from passing as alike. The straight sides alone give 2 × (88 +
    // 28) = 232 pixels, and the four corners must supply the rest.
    EXPECT_GT(inked, 300);
    EXPECT_LT(apart, 8) << "the ring strays from the stroked line";
}
