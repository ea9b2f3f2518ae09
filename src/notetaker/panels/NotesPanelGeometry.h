#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

namespace corvane {

// Where the notes panel sits, as pure functions over the screens, in Qt's top-left coordinates: the
// panel keeps its top-left corner while it grows or shrinks, unless the screen makes it move.
struct NotesPanelGeometry {
    struct Screen {
        QRectF geometry;
        QRectF available;  // without panels and docks
    };

    static constexpr qreal width = 540;
    static constexpr qreal expandedHeight = 660;
    static constexpr qreal confirmingHeight = 232;
    static constexpr qreal pillHeight = 56;
    static constexpr qreal edgeInset = 8;
    static inline const QRectF fallbackArea{0, 0, 1440, 900};

    // 660 while expanded or with no controller, 232 collapsed with a card, else the pill's 56.
    [[nodiscard]] static qreal height(bool hasController, bool expanded, bool confirming);

    // The corner as kept in the settings: "{x, y}".
    [[nodiscard]] static QString writeCorner(QPointF corner);
    // Lenient: the first two numbers of the text; a missing one reads 0.
    [[nodiscard]] static QPointF readCorner(const QString& text);

    // The stored corner when it lies within reach of some screen (its available area grown by the
    // panel's width sideways and its tallest height up and down), else centred 8 below the top of
    // the primary screen's available area. `primary` indexes `screens`; -1 for none.
    [[nodiscard]] static QPointF savedCorner(const std::optional<QString>& stored, const QList<Screen>& screens,
                                             int primary);

    // The panel's frame for a corner and height: on the first screen holding the point just inside
    // the corner (else the primary, else the first), kept 8 inside its available area. With no
    // screen at all, the corner unchanged.
    [[nodiscard]] static QRectF frame(QPointF corner, qreal height, const QList<Screen>& screens, int primary);
};

}  // namespace corvane
