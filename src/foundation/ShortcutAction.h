#pragma once

#include <QString>

#include <array>
#include <optional>

namespace corvane {

// The nine global actions a shortcut can start. Every loop over the actions follows this order.
enum class ShortcutAction {
    PushToTalk,
    HandsFree,
    CaptureArea,
    CaptureScreen,
    CaptureWindow,
    RecordScreen,
    Notetaker,
    Idea,
    Task,
};

inline constexpr std::array<ShortcutAction, 9> allShortcutActions{
    ShortcutAction::PushToTalk,    ShortcutAction::HandsFree,    ShortcutAction::CaptureArea,
    ShortcutAction::CaptureScreen, ShortcutAction::CaptureWindow, ShortcutAction::RecordScreen,
    ShortcutAction::Notetaker,     ShortcutAction::Idea,         ShortcutAction::Task,
};

// The raw values name the settings keys that travel with the account.
[[nodiscard]] QString rawValue(ShortcutAction action);
[[nodiscard]] std::optional<ShortcutAction> shortcutActionFromRawValue(const QString& raw);

}  // namespace corvane
