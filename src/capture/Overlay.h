#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <coroutine>
#include <optional>
#include <utility>

namespace corvane {

struct ScreenDisplay;
class ScreenSource;

// One suspended caller waiting for a result that arrives once. The waiter is cleared before it is
// resumed, so a second finish never resumes it twice.
template <typename T>
class PendingResult {
public:
    [[nodiscard]] bool isWaiting() const { return m_waiting; }
    void begin()
    {
        m_waiting = true;
        m_result.reset();
    }
    void finish(T result)
    {
        if (!m_waiting)
            return;
        m_waiting = false;
        m_result = std::move(result);
        if (auto waiter = std::exchange(m_handle, {}))
            waiter.resume();
    }

    struct Awaiter {
        PendingResult* pending;
        bool await_ready() const noexcept { return !pending->m_waiting; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { pending->m_handle = handle; }
        T await_resume() { return std::move(*pending->m_result); }
    };
    [[nodiscard]] Awaiter wait() { return Awaiter{this}; }

private:
    bool m_waiting = false;
    std::optional<T> m_result;
    std::coroutine_handle<> m_handle;
};

// The full-screen window of the area selection and the target picker on one display: frameless and
// override-redirect (the window manager neither decorates nor moves it), never shared, and painted
// over a fresh still of its display, since without a compositor a translucent window shows black.
class OverlayWindow : public QWidget {
    Q_OBJECT

public:
    OverlayWindow(ScreenSource& source, const ScreenDisplay& display);

    [[nodiscard]] const QImage& still() const { return m_still; }
    // Takes the keyboard, which an override-redirect window never gets from the window manager.
    void takeKeyboard();

protected:
    // The still under `area` (view points).
    void drawStill(QPainter& painter, const QRectF& area) const;

private:
    QImage m_still;
};

// The overlay windows of one run of the area selection or the target picker, one per display. They
// belong to it: close() hides them and deletes them later, the destructor at once.
class OverlayPanels {
public:
    OverlayPanels() = default;
    ~OverlayPanels();
    OverlayPanels(const OverlayPanels&) = delete;
    OverlayPanels& operator=(const OverlayPanels&) = delete;

    void add(QWidget* panel) { m_panels.append(panel); }
    // Releases the keyboard, hides them and deletes them once control returns to the event loop.
    void close();
    // The ones still alive.
    [[nodiscard]] QList<QWidget*> live() const;

private:
    QList<QPointer<QWidget>> m_panels;
};

// The mouse cursor while the application is in the background: X11 gives each window its own
// cursor, so there is nothing to switch on.
namespace BackgroundCursor {
inline void enable() {}
}  // namespace BackgroundCursor

}  // namespace corvane
