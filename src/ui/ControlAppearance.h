#pragma once

#include "ui/Appearance.h"

#include <QPalette>

namespace corvane {

// Qt's own controls (menus, scroll bars, tooltips) paint from a palette, not from the theme: this is the
// palette of an appearance, drawn from the theme's colours.
[[nodiscard]] QPalette controlPalette(Appearance appearance);

// Makes Qt's own controls follow the kit's appearances, once for the whole application: a popup
// (a row's or a status menu) takes the appearance of the widget it opens from, a scroll bar the
// appearance of where it sits, each time it shows and when that appearance changes. A popup without
// an owner (the tray's menu) keeps the desktop's palette.
void followAppearanceInControls();

}  // namespace corvane
