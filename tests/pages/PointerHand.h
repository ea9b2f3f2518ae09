#pragma once

// Include last, after gtest and Qt: it brings Xlib's macros.
#include <QWidget>

#include <cstdlib>

#include "support/X11OtherProgram.h"

namespace corvane::test {

// The hand of a user: the real pointer and keyboard, over the window's place on the server.
class Hand {
public:
    explicit Hand(QWidget& window) : m_window(window) {}

    [[nodiscard]] QPoint globalOf(const QWidget* widget, QPoint local) const
    {
        return m_other.origin(Window(m_window.winId())) + widget->mapTo(&m_window, local);
    }
    [[nodiscard]] QPoint centreOf(const QWidget* widget) const { return globalOf(widget, widget->rect().center()); }
    // Near a row's leading edge: beside a dialog's card, which is centred on the window.
    [[nodiscard]] QPoint besideOf(const QWidget* widget) const { return globalOf(widget, {30, widget->height() / 2}); }
    // Moves in a few steps, as a hand does, so that Qt sees the pointer cross what lies between.
    void moveTo(QPoint to)
    {
        for (int step = 1; step <= 4; ++step) {
            m_other.pointTo(m_at + (to - m_at) * step / 4);
            QTest::qWait(15);
        }
        m_at = to;
    }
    // Pressed and released at once: a press that opens a menu runs the menu's own event loop until
    // the menu closes, and a release sent after it would land elsewhere.
    void clickAt(QPoint at)
    {
        moveTo(at);
        m_other.button(true);
        m_other.button(false);
        QTest::qWait(30);
    }
    void pressEscape() { m_other.pressKeys({XK_Escape}); }
    // The wheel turned where the pointer rests, a notch at a time, as a hand turns it.
    void turnWheel(int notches)
    {
        for (int notch = 0; notch < std::abs(notches); ++notch) {
            m_other.wheel(notches > 0 ? 1 : -1);
            QTest::qWait(20);
        }
    }
    [[nodiscard]] QPoint at() const { return m_at; }

private:
    QWidget& m_window;
    OtherProgram m_other;
    QPoint m_at{5, 5};
};

}  // namespace corvane::test
