#pragma once

#include "capture/Overlay.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <functional>
#include <optional>

namespace corvane {

class ScreenSource;

// Lets the user drag a rectangle on any display: every display gets a dimmed overlay, the dragged
// rectangle shows undimmed with a white outline and its size, and release, Escape or a right click
// ends it. Main thread only; the screenshot and the recording controllers each own one.
class AreaSelection final : public QObject {
    Q_OBJECT

public:
    struct Selection {
        std::uint32_t displayID = 0;
        QRect rect;  // points of that display, origin at its top left, at least 4 × 4
        friend bool operator==(const Selection&, const Selection&) = default;
    };

    explicit AreaSelection(ScreenSource& source, QObject* parent = nullptr);
    ~AreaSelection() override;

    // Shows the overlays and waits; none when cancelled, or at once when a selection already waits.
    [[nodiscard]] QCoro::Task<std::optional<Selection>> run();
    // Ends the waiting selection with that result and removes every overlay.
    void finish(std::optional<Selection> selection);
    [[nodiscard]] bool isActive() const { return m_pending.isWaiting(); }

    // The overlays while a selection runs, in display order.
    [[nodiscard]] QList<QWidget*> panels() const;

private:
    ScreenSource& m_source;
    OverlayPanels m_panels;
    PendingResult<std::optional<Selection>> m_pending;
};

// The overlay of one display; it paints the dimmed still, the hole and the size label itself.
class SelectionPanel final : public OverlayWindow {
    Q_OBJECT

public:
    using Finish = std::function<void(std::optional<AreaSelection::Selection>)>;
    SelectionPanel(ScreenSource& source, const ScreenDisplay& display, Finish onFinish);

    [[nodiscard]] std::uint32_t displayID() const { return m_displayID; }
    // Where the size label goes for the current drag: below right of the pointer, flipped left or up
    // where it would leave the screen. Empty while nothing is dragged.
    [[nodiscard]] QRectF sizeLabelBox() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] QRectF hole() const;
    [[nodiscard]] QString sizeText() const;

    std::uint32_t m_displayID;
    Finish m_onFinish;
    std::optional<QPointF> m_start;
    std::optional<QPointF> m_current;
};

}  // namespace corvane
