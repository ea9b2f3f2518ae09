#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace corvane {

// The name of the application whose window has the focus, as a person would call it: its desktop
// entry's Name when one is installed, otherwise its window class. None when it can't be told (no
// X display, or nothing focused).
[[nodiscard]] std::optional<QString> frontApplicationName();

// The window that has the focus (the active window, else the input focus), read in one go: its id, its
// window class (WM_CLASS) and the process it says it belongs to (_NET_WM_PID), each when it has one.
struct FrontWindow {
    quint64 id = 0;
    std::optional<QString> windowClass;
    std::optional<qint64> pid;
};
// None when it can't be told (no X display, nothing focused).
[[nodiscard]] std::optional<FrontWindow> frontWindow();

// The untranslated Name= of the installed desktop entry "<id>.desktop"; empty when there is none.
[[nodiscard]] QString desktopEntryName(const QString& id);

}  // namespace corvane
