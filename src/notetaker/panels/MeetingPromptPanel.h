#pragma once

#include "notetaker/PromptSurface.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>

class QPropertyAnimation;
class QRect;

namespace corvane {

class MeetingPromptView;
class NotetakerController;

// The floating window of the meeting prompt: 480 × 60 at the bottom centre of the screen under the
// pointer, above every other window on every desktop. It never takes the keyboard focus, so the
// call's window keeps typing while the prompt shows and while its buttons are clicked. It fades in
// and out where a compositor can show it; a fade's end does nothing once present() came after it.
// It can be dragged by any part of its pill, clamped into the screen under the pointer; a drag that
// started on a button does not click it.
class MeetingPromptPanel final : public QWidget, public PromptSurface {
    Q_OBJECT

public:
    static constexpr int panelWidth = 480;
    static constexpr int panelHeight = 60;
    static constexpr int bottomOffset = 64;
    static constexpr int fadeInMilliseconds = 180;
    static constexpr int fadeOutMilliseconds = 150;
    static constexpr qreal dragThreshold = 3;

    explicit MeetingPromptPanel(NotetakerController& controller, QWidget* parent = nullptr);
    ~MeetingPromptPanel() override;

    void present() override;
    // Fades out, then leaves the screen. QWidget::hide is hidden on purpose: every way out fades.
    void hide() override;

    [[nodiscard]] MeetingPromptView* view() const { return m_view; }
    [[nodiscard]] bool isFadingOut() const { return m_fadingOut; }
    [[nodiscard]] bool isDragging() const { return m_dragging; }

    // Where present() puts the window on a screen's available area, in Qt's top-left coordinates.
    [[nodiscard]] static QPoint homePosition(const QRect& available);
    // A dragged window's top-left corner kept inside an available area (right and top win).
    [[nodiscard]] static QPoint clamped(QPoint origin, QSize size, const QRect& available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handleMouse(QEvent* event);
    void fadeTo(qreal opacity, int milliseconds, bool thenHide);
    void applyShape();

    MeetingPromptView* m_view;
    QPropertyAnimation* m_fade;
    std::uint64_t m_fadeGeneration = 0;
    bool m_fadingOut = false;
    std::optional<QPointF> m_dragStartMouse;
    QPoint m_dragStartOrigin;
    bool m_dragging = false;
};

}  // namespace corvane
