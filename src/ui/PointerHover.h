#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace corvane {

// A widget's hover as its look shows it: the pointer is over the widget or one of its children. Set by
// the widget's enter and leave events, and taken again from where the pointer is at the moments Qt
// leaves it wrong: Qt tells a widget that the pointer left only when the pointer moves off it, and
// tells it to the widget it last saw under the pointer. So a modal card, a menu or a window that comes
// over it, the widget hidden under a still pointer, or rows that move under it (one landing, a list
// scrolled by the wheel) would leave a widget looking hovered that no longer has the pointer, or one
// that now has it not hovered until the pointer moved. Each such moment, and each enter and leave,
// checks all followed widgets at once: only those under the pointer look hovered. Where Qt has not
// seen the pointer in any of the application's windows, the events alone decide. Main thread only.
class PointerHover final : public QObject {
    Q_OBJECT

public:
    // Follows `widget`'s hover; `changed` is told each change. Kept by the widget's class (not as a
    // child), so that it goes with the parts of the widget that `changed` reaches.
    PointerHover(QWidget* widget, std::function<void(bool hovering)> changed);
    ~PointerHover() override;

    [[nodiscard]] bool isHovering() const { return m_hovering; }
    [[nodiscard]] QWidget* widget() const { return m_widget; }
    // As an enter (true) or a leave (false) would.
    void setHovering(bool hovering);

    // Every followed widget takes its hover from where the pointer is, once the events queued now are
    // handled: called when something comes over widgets or goes (a modal card), and by the follower
    // itself when a window of the application shows or hides (a menu, a dialog) or widgets move.
    static void checkSoon();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_widget;
    std::function<void(bool)> m_changed;
    bool m_hovering = false;
};

}  // namespace corvane
