// What the pill's views share: pi, the clock they read unless one is pinned, and which events change a look.
#pragma once

#include "ui/Appearance.h"

#include <QDateTime>
#include <QEvent>

#include <numbers>

namespace corvane::pill_views {

inline constexpr double pi = std::numbers::pi;

inline QDateTime systemNow() { return QDateTime::currentDateTimeUtc(); }

// Whether what a widget draws may look different from now on.
inline bool changesLook(const QEvent* event)
{
    return event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
           isAppearanceChange(event);
}

}  // namespace corvane::pill_views
