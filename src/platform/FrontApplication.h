#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace corvane {

// The name of the application whose window has the focus, as a person would call it: its desktop
// entry's Name when one is installed, otherwise its window class. None when it can't be told (no
// X display, or nothing focused).
[[nodiscard]] std::optional<QString> frontApplicationName();

// The window class (WM_CLASS) of the window that has the focus; none when it can't be told.
[[nodiscard]] std::optional<QString> frontWindowClass();

// The window that has the focus (the active window, else the input focus); none when it can't be told.
[[nodiscard]] std::optional<quint64> frontWindowId();

// The untranslated Name= of the installed desktop entry "<id>.desktop"; empty when there is none.
[[nodiscard]] QString desktopEntryName(const QString& id);

}  // namespace corvane
