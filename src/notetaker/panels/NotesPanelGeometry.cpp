/*
 * Turns a remembered corner and the note's state into the rectangle the panel takes on the screens
 * at hand. A corner written as text comes back through the lenient reader, is tested against the
 * screens, and is only then fitted into one of them. Nothing is remembered between calls, so the
 * caller passes the current screens each time.
 */
#include "notetaker/panels/NotesPanelGeometry.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace corvane {

qreal NotesPanelGeometry::height(bool hasController, bool expanded, bool confirming)
{
    if (!hasController || expanded)
        return expandedHeight;
    return confirming ? confirmingHeight : pillHeight;
}

QString NotesPanelGeometry::writeCorner(QPointF corner)
{
    return QStringLiteral("{%1, %2}").arg(QString::number(corner.x(), 'g', 15), QString::number(corner.y(), 'g', 15));
}

QPointF NotesPanelGeometry::readCorner(const QString& text)
{
    // Takes signs, decimals and exponents, so every finite number writeCorner produces reads back,
    // "1e+15" included.
    static const QRegularExpression number(QStringLiteral(R"([-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?)"));
    double values[2] = {0, 0};
    int found = 0;
    for (auto it = number.globalMatch(text); it.hasNext() && found < 2;) {
        bool ok = false;
        const double value = it.next().captured().toDouble(&ok);
        // A number too large for a double still uses up its slot: "{1e999, 40}" reads as (0, 40).
        values[found++] = ok && std::isfinite(value) ? value : 0;
    }
    return {values[0], values[1]};
}

QPointF NotesPanelGeometry::savedCorner(const std::optional<QString>& stored, const QList<Screen>& screens, int primary)
{
    if (stored) {
        const QPointF corner = readCorner(*stored);
        for (const Screen& screen : screens) {
            const QRectF reach = screen.available.adjusted(-width, -expandedHeight, width, expandedHeight);
            if (reach.contains(corner))
                return corner;
        }
    }
    QRectF area = fallbackArea;
    if (primary >= 0 && primary < screens.size())
        area = screens.at(primary).available;
    else if (!screens.isEmpty())
        area = screens.first().available;
    // On the fallback area this gives 720 - 270 = 450 across and 8 down.
    return {area.center().x() - width / 2, area.top() + edgeInset};
}

QRectF NotesPanelGeometry::frame(QPointF corner, qreal height, const QList<Screen>& screens, int primary)
{
    const Screen* screen = nullptr;
    // QRectF::contains counts the edges as inside. With two screens meeting at x = 1920, a corner
    // exactly there would match the left one too; at 1921 only the right one holds it.
    const QPointF inside = corner + QPointF(1, 1);
    for (const Screen& candidate : screens) {
        if (candidate.geometry.contains(inside)) {
            screen = &candidate;
            break;
        }
    }
    if (!screen && primary >= 0 && primary < screens.size())
        screen = &screens.at(primary);
    if (!screen && !screens.isEmpty())
        screen = &screens.first();
    if (!screen)
        return {corner, QSizeF(width, height)};
    const QRectF area = screen->available.adjusted(edgeInset, edgeInset, -edgeInset, -edgeInset);
    // In this order, so on an area too small for the panel its top and right edges win.
    const qreal y = std::max(area.top(), std::min(corner.y(), area.bottom() - height));
    // On an available area from 0 to 1920 the inset one ends at 1912, so a corner at x = 1800 is
    // pulled back to 1372.
    const qreal x = std::min(area.right() - width, std::max(corner.x(), area.left()));
    return {x, y, width, height};
}

}  // namespace corvane
