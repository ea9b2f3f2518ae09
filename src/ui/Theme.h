#pragma once

#include "ui/Appearance.h"

#include <QColor>
#include <QFont>
#include <QtGlobal>

class QWidget;

namespace corvane {

// One colour with a value for each appearance; resolved against the widget it is drawn in.
struct AdaptiveColor {
    quint32 light;  // 0xRRGGBB
    quint32 dark;
    qreal lightAlpha = 1.0;
    qreal darkAlpha = 1.0;

    [[nodiscard]] QColor resolve(Appearance appearance) const;
    [[nodiscard]] QColor resolve(const QWidget* widget) const;
};

// The application's shared look: colours that follow the appearance and the type scale.
class Theme {
public:
    struct Colors {
        static const AdaptiveColor surface;
        static const AdaptiveColor surfaceRaised;
        static const AdaptiveColor border;
        static const AdaptiveColor sidebarSelection;
        static const AdaptiveColor textPrimary;
        static const AdaptiveColor textSecondary;
        static const AdaptiveColor textTertiary;
        static const AdaptiveColor accent;
    };

    // Sizes in points are logical pixels.
    struct Fonts {
        static const QFont& pageTitle();
        static const QFont& display();
        static const QFont& body();
        static const QFont& sidebarItem();
        static const QFont& caption();
        static const QFont& rowTitle();
        static const QFont& modalTitle();
        static const QFont& documentTitle();
    };

    // The system font at a size and weight; QFont::Normal stands for "no weight given".
    [[nodiscard]] static QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);

    // Fixed tones of the floating panels, the same in both appearances.
    [[nodiscard]] static QColor destructiveRed() { return QColor(255, 69, 58); }
    [[nodiscard]] static QColor white(qreal opacity);
    [[nodiscard]] static QColor black(qreal opacity);
    [[nodiscard]] static QColor smokeGrey();  // white level 0.0915
    [[nodiscard]] static QColor hudDark() { return QColor(30, 30, 32); }  // the heads-up-display material
    // The main window's ground under the pages: smoke grey at 48 % over the panels' dark, as one
    // opaque colour, so that a page can paint it itself and scroll by moving what is drawn.
    [[nodiscard]] static QColor windowGround();
    // The warning orange and the live green of the floating panels.
    [[nodiscard]] static QColor systemOrange() { return QColor(255, 159, 10); }
    [[nodiscard]] static QColor systemGreen() { return QColor(48, 209, 88); }

private:
    static constexpr AdaptiveColor adaptive(quint32 light, quint32 dark, qreal lightAlpha = 1.0,
                                            qreal darkAlpha = 1.0)
    {
        return AdaptiveColor{light, dark, lightAlpha, darkAlpha};
    }
};

}  // namespace corvane
