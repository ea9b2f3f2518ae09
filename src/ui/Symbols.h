#pragma once

#include <QFont>
#include <QString>

class QColor;
class QPainter;
class QPixmap;
class QRectF;

namespace corvane {

// The symbols the application draws, by their symbol names ("bolt.fill", "xmark", …). Each maps to
// a symbolic icon of the installed Adwaita theme, or to a small drawing of our own where Adwaita has
// none; symbolic icons are single-colour, so they are tinted by composition.
class Symbols {
public:
    [[nodiscard]] static bool isKnown(const QString& name);
    // The symbol in `color`, `pointSize` logical pixels high (the glyph box of a font of that size);
    // semibold and heavier weights thicken the strokes slightly. Null when the icon file is missing.
    [[nodiscard]] static QPixmap pixmap(const QString& name, qreal pointSize, QFont::Weight weight,
                                        const QColor& color, qreal devicePixelRatio = 1.0);
    // Draws the symbol centred in `box`.
    static void paint(QPainter& painter, const QRectF& box, const QString& name, qreal pointSize,
                      QFont::Weight weight, const QColor& color);
};

}  // namespace corvane
