#pragma once

#include "capture/Overlay.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace corvane {

class ScreenSource;
struct ScreenWindow;

// Lets the user click a screen or a window: every display carries an overlay that highlights what
// is under the pointer and a hint; a click picks it, Escape or a right click cancels. Main thread
// only; the screenshot and the recording controllers each own one.
class TargetPicker final : public QObject {
    Q_OBJECT

public:
    enum class Kind { Screen, Window };

    struct Picked {
        Kind kind = Kind::Screen;
        std::uint32_t id = 0;  // display or window
        QString name;          // the screen's name
        QString app;           // the window's owner
        QString title;         // the window's title
        friend bool operator==(const Picked&, const Picked&) = default;
    };

    struct WindowInfo {
        std::uint32_t id = 0;
        std::int32_t pid = 0;
        QString app;
        QString title;
        QRectF frame;  // global points
    };

    explicit TargetPicker(ScreenSource& source, QObject* parent = nullptr);
    ~TargetPicker() override;

    // Shows the overlays and waits; none when cancelled, on a click on nothing, or at once when a
    // pick already waits.
    [[nodiscard]] QCoro::Task<std::optional<Picked>> run(Kind kind, QString verb);
    void finish(std::optional<Picked> picked);
    // A click now: picks what hit() gives, or ends the pick with none.
    void click();
    // The last pick in window mode ended by a click on a window of this application with nothing
    // pickable behind it: the click did nothing the user could see, and the caller says why.
    [[nodiscard]] bool clickedOwnWindow() const { return m_clickedOwnWindow; }
    [[nodiscard]] bool isActive() const { return m_pending.isWaiting(); }
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QList<QWidget*> panels() const;

    // The pickable windows front to back: other processes' normal windows, not fully transparent,
    // at least 50 × 50 points.
    [[nodiscard]] static QList<WindowInfo> windows(const ScreenSource& source);
    [[nodiscard]] static QList<WindowInfo> pickable(const QList<ScreenWindow>& windows, std::int32_t ownPid);
    // Whether a window of the process other than `overlays` is under the point (global points). Any type
    // counts: the frameless main window lists an override type first, and without a taskbar entry it is
    // a utility window, so the list never puts it among the normal ones.
    [[nodiscard]] static bool ownWindowAt(const QList<ScreenWindow>& windows, QPointF point, std::int32_t ownPid,
                                          const QList<std::uint32_t>& overlays = {});

    // Refreshes the highlights of every overlay from the pointer.
    void refresh();
    // What a click would pick now.
    [[nodiscard]] std::optional<Picked> hit(QList<QRectF>* highlights = nullptr) const;

private:
    ScreenSource& m_source;
    Kind m_kind = Kind::Window;
    OverlayPanels m_panels;
    PendingResult<std::optional<Picked>> m_pending;
    bool m_clickedOwnWindow = false;
};

class PickerPanel final : public OverlayWindow {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> onMove;
        std::function<void()> onClick;
        std::function<void()> onCancel;
    };
    PickerPanel(ScreenSource& source, const ScreenDisplay& display, QString hint, Actions actions);

    [[nodiscard]] const QList<QRectF>& highlights() const { return m_highlights; }
    // Repaints only when the rectangles changed.
    void setHighlights(QList<QRectF> highlights);
    [[nodiscard]] QString hintText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_hint;
    Actions m_actions;
    QList<QRectF> m_highlights;
};

}  // namespace corvane
