#pragma once

#include <QString>

#include <optional>

namespace corvane {

// The key chord a paste is sent with. Terminals take Ctrl+V as a control character and paste on a
// chord of their own, reading PRIMARY or CLIPBOARD.
enum class PasteChord { ControlV, ShiftInsert };

// The paste chord of a terminal known by its window class (WM_CLASS, compared without case); none for
// a window class that is not one of the terminals Debian ships.
[[nodiscard]] std::optional<PasteChord> terminalPasteChord(const QString& windowClass);

}  // namespace corvane
