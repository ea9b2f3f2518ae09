#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QWidget>

namespace corvane {

// The connector protocol's mark as three open vector strokes, fitted into any rectangle: it keeps
// its proportions, fills the smaller side and stays centred.
class MCPLogo {
public:
    [[nodiscard]] static QPainterPath path(const QRectF& rect);
    // The mark's design box: a square of 176 units whose top-left corner is at (9.75, 14).
    static constexpr qreal designSize = 176;
    static constexpr QPointF designOrigin{9.75, 14};
};

// The mark stroked at a size, in the colour of the text beside it.
class MCPIcon final : public QWidget {
    Q_OBJECT

public:
    explicit MCPIcon(qreal size, QWidget* parent = nullptr);

    [[nodiscard]] qreal iconSize() const { return m_size; }
    [[nodiscard]] qreal lineWidth() const { return lineWidthFor(m_size); }
    [[nodiscard]] QSize sizeHint() const override;
    // Draws the stroked mark into rect (a size × size box) in colour.
    static void paint(QPainter& painter, const QRectF& rect, qreal size, const QColor& colour);
    [[nodiscard]] static qreal lineWidthFor(qreal size) { return 0.09 * size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
};

}  // namespace corvane
