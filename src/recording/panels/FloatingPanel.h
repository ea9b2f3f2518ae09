#pragma once

#include "recording/panels/PanelGeometry.h"

#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

// A borderless window of the recording flow hosting one view: it never takes the keyboard focus or
// activates the application, and our own captures leave it out ("corvane.neverShared"). Only its
// drawn shape takes clicks; without a compositor it is also cut to that shape, since nothing is
// see-through then. Above-the-overlays panels bypass the window manager, so nothing moves the parts
// that hang below the screen and they can be raised over the selection overlays; the others are
// managed tool windows kept above the rest on every desktop.
class FloatingPanel : public QWidget {
    Q_OBJECT

public:
    enum class Stacking { Managed, AboveOverlays };

    // The view becomes a child filling the window; the panel is not shown.
    FloatingPanel(Stacking stacking, QWidget* view, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* view() const { return m_view; }
    [[nodiscard]] Stacking stacking() const { return m_stacking; }

    // Resizes the window to the view's size, centres it on the screen under the pointer, `bottom` above
    // the bottom of the visible frame or `top` below its top (`top` wins), lowered by `overhang`, and
    // shows it without activating anything. Without a screen it is resized only.
    void present(std::optional<qreal> bottom, std::optional<qreal> top, qreal overhang);
    // Shows it where it is, to the front.
    void showInFront();
    void orderOut() { hide(); }

    // The drawn part of the window, in window coordinates: the part that takes clicks.
    void setDrawnShape(const QRegion& shape);
    [[nodiscard]] const QRegion& drawnShape() const { return m_shape; }
    [[nodiscard]] static QRegion roundedRegion(const QRectF& rect, qreal radius);

    // A press in `handle` (window coordinates) that moves 3 or more drags the window: it follows the
    // pointer, clamped by the mover; buttons under the press then see no click.
    void enableDragging(qreal overhang, std::function<QRect()> handle);
    [[nodiscard]] bool isDragging() const { return m_dragging; }

Q_SIGNALS:
    void dragEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyShape();
    void watchWindow();
    bool handleMouse(QEvent* event);

    Stacking m_stacking;
    QWidget* m_view;
    QRegion m_shape;
    bool m_hintsSet = false;
    bool m_watching = false;
    bool m_exposed = false;
    std::optional<PanelMover> m_mover;
    std::function<QRect()> m_handle;
    std::optional<QPointF> m_press;
    bool m_dragging = false;
};

}  // namespace corvane
