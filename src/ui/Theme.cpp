/*
 * Supplies the colours and fonts that the widgets draw with. An AdaptiveColor is a pair of plain
 * numbers until resolve picks the side for an appearance, so a resolved QColor does not follow
 * later changes and has to be fetched again when painting. Fonts all come from systemFont, which
 * relies on the family that uiFamily settles once.
 */
#include "ui/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>

namespace corvane {

namespace {

QColor fromRgb(quint32 rgb, qreal alpha)
{
    // Splits 0xRRGGBB into channels from 0 to 1: 0x0071E3 gives 0, 113 / 255 = 0.443 and 227 / 255
    // = 0.890.
    QColor color;
    color.setRgbF(float(((rgb >> 16) & 0xff) / 255.0), float(((rgb >> 8) & 0xff) / 255.0),
                  float((rgb & 0xff) / 255.0), float(alpha));
    return color;
}

// Inter is the closest Debian family to the designed system font; without it, the desktop's own.
QString uiFamily()
{
    // Decided at the first call and kept for the run. The font database needs the application
    // object, so no font may be requested before that exists.
    static const QString family = [] {
        const QString inter = QStringLiteral("Inter");
        if (QFontDatabase::families().contains(inter))
            return inter;
        return QApplication::font().family();
    }();
    return family;
}

}  // namespace

QColor AdaptiveColor::resolve(Appearance appearance) const
{
    return appearance == Appearance::Dark ? fromRgb(dark, darkAlpha) : fromRgb(light, lightAlpha);
}

QColor AdaptiveColor::resolve(const QWidget* widget) const
{
    return resolve(appearanceOf(widget));
}

const AdaptiveColor Theme::Colors::surface = Theme::adaptive(0xFFFFFF, 0x1E1E20, 0.88, 0.82);
// White in both appearances; the alpha alone makes the difference.
const AdaptiveColor Theme::Colors::surfaceRaised = Theme::adaptive(0xFFFFFF, 0xFFFFFF, 0.70, 0.06);
const AdaptiveColor Theme::Colors::border = Theme::adaptive(0x000000, 0xFFFFFF, 0.09, 0.14);
const AdaptiveColor Theme::Colors::sidebarSelection = Theme::adaptive(0x000000, 0xFFFFFF, 0.07, 0.12);
const AdaptiveColor Theme::Colors::textPrimary = Theme::adaptive(0x1D1D1F, 0xFFFFFF);
const AdaptiveColor Theme::Colors::textSecondary = Theme::adaptive(0x6E6E73, 0xD1D1D6);
const AdaptiveColor Theme::Colors::textTertiary = Theme::adaptive(0x86868B, 0xA1A1A6);
const AdaptiveColor Theme::Colors::accent = Theme::adaptive(0x0071E3, 0x2997FF);

QFont Theme::systemFont(qreal size, QFont::Weight weight)
{
    QFont font(uiFamily());
    // Pixel sizes are whole numbers, so 12.5 becomes 13. Setting pixels instead of points keeps
    // the text independent of the desktop's font DPI.
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

// Each font is made at its first use, not at program start, when there is no application yet for
// uiFamily to ask. The references stay valid for the whole run.
const QFont& Theme::Fonts::pageTitle() { static const QFont f = systemFont(22, QFont::DemiBold); return f; }
const QFont& Theme::Fonts::display() { static const QFont f = systemFont(28, QFont::DemiBold); return f; }
const QFont& Theme::Fonts::body() { static const QFont f = systemFont(13); return f; }
const QFont& Theme::Fonts::sidebarItem() { static const QFont f = systemFont(13, QFont::Normal); return f; }
const QFont& Theme::Fonts::caption() { static const QFont f = systemFont(11, QFont::Medium); return f; }
const QFont& Theme::Fonts::rowTitle() { static const QFont f = systemFont(14, QFont::Medium); return f; }
const QFont& Theme::Fonts::modalTitle() { static const QFont f = systemFont(16, QFont::DemiBold); return f; }
const QFont& Theme::Fonts::documentTitle() { static const QFont f = systemFont(28, QFont::DemiBold); return f; }

QColor Theme::white(qreal opacity)
{
    return fromRgb(0xFFFFFF, opacity);
}

QColor Theme::black(qreal opacity)
{
    return fromRgb(0x000000, opacity);
}

QColor Theme::smokeGrey()
{
    QColor grey;
    grey.setRgbF(0.0915f, 0.0915f, 0.0915f, 1.0f);
    return grey;
}

QColor Theme::windowGround()
{
    const QColor dark = hudDark();
    const qreal alpha = 0.48;
    const qreal grey = smokeGrey().redF();
    QColor ground;
    // Mixes each channel as dark * 0.52 + grey * 0.48. Red is 30 / 255 * 0.52 + 0.0915 * 0.48 =
    // 0.105, about 27 of 255; blue starts from 32 and comes to about 28. Alpha is left at its
    // default of 1, which makes the result opaque.
    ground.setRgbF(float(dark.redF() * (1 - alpha) + grey * alpha), float(dark.greenF() * (1 - alpha) + grey * alpha),
                   float(dark.blueF() * (1 - alpha) + grey * alpha));
    return ground;
}

}  // namespace corvane
