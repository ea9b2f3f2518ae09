#pragma once

#include "ui/Placement.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <optional>

class QVideoFrame;

namespace corvane {

// The bubble's sizes, in points.
namespace BubbleGeometry {
inline constexpr int side = 200;
inline constexpr int inset = 40;        // from the bottom-left of the visible frame when shown
inline constexpr qreal border = 3;
inline constexpr qreal dragMargin = 16;
}  // namespace BubbleGeometry

// The bubble's top-left corner: 40 pt in from the bottom-left of the visible frame of the screen
// under the pointer, else of the primary screen; (0, 0) without any screen.
[[nodiscard]] QPointF bubbleOrigin(const PlacementScreens& screens);

// A frame as the bubble shows it: cropped to fill a square of `side` pixels and mirrored. Null for
// an empty frame or one that can't be converted.
[[nodiscard]] QImage bubblePicture(const QVideoFrame& frame, int side);

// The round picture inside the 3-pt border; a drag moves its window.
class BubbleView final : public QWidget {
    Q_OBJECT

public:
    explicit BubbleView(QWidget* parent);

    // A picture made by bubblePicture; a null one shows black.
    void setPicture(QImage picture);
    [[nodiscard]] const QImage& picture() const { return m_picture; }
    [[nodiscard]] bool isDragging() const { return m_start.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Start {
        QPointF pointer;
        QPointF origin;
    };
    QImage m_picture;
    std::optional<Start> m_start;
};

// The bubble's window: 200 × 200 pt, frameless, round, above other windows on every desktop, and
// never focused, so clicking it leaves the user's application active.
class BubblePanel final : public QWidget {
    Q_OBJECT

public:
    // Built at the bubble's origin on the screen under the pointer.
    BubblePanel();

    [[nodiscard]] BubbleView* view() const { return m_view; }
    // Shows it without activating anything and raises it.
    void present();

private:

    BubbleView* m_view;
};

}  // namespace corvane
