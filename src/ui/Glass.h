#pragma once

#include "ui/Appearance.h"

#include <QPixmap>
#include <QWidget>

class QPainter;
class QRectF;

namespace corvane {

// Smoked glass, the dark surface of every floating panel, the same in both appearances: the blur
// stand-in, the grey smoke at opacity `tint`, a black outer edge and a white inner highlight.
// Painted before the content; the edges lie in the outer and inner pixel bands, where panel
// content never reaches, so painting them first looks the same.
void smokedGlass(QPainter& painter, const QRectF& rect, qreal cornerRadius, double tint);

// A capsule of glass for toolbar chips: the ultra-thin material stand-in with a 1-pixel border
// inside its edge. `interactive` has no effect: there is no system glass to react to the pointer.
void glassCapsule(QPainter& painter, const QRectF& rect, Appearance appearance, bool interactive = false);

// A container drawn on smoked glass.
class SmokedGlass : public QWidget {
    Q_OBJECT

public:
    SmokedGlass(qreal cornerRadius, double tint, QWidget* parent = nullptr);
    [[nodiscard]] qreal cornerRadius() const { return m_cornerRadius; }
    [[nodiscard]] double tint() const { return m_tint; }

    static constexpr double standardTint = 0.48;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_cornerRadius;
    double m_tint;
    QPixmap m_drawn;  // the glass at the current size: a child's repaint copies the part beneath it
};

}  // namespace corvane
