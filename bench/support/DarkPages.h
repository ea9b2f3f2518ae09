// The main window shows its pages dark, on a ground they paint themselves; a page bench shows them
// the same way, without giving each view an appearance after it is made.
#pragma once

#include "ui/Theme.h"

#include <QApplication>
#include <QPalette>

namespace corvane::bench {

inline void showPagesDark()
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, Theme::windowGround());
    QApplication::setPalette(palette);
}

}  // namespace corvane::bench
