#include "invocation/ShortcutAction.h"

#include "invocation/Shortcut.h"

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr QStringView rawValues[] = {
    u"pushToTalk", u"handsFree", u"captureArea", u"captureScreen", u"captureWindow",
    u"recordScreen", u"notetaker", u"idea", u"task",
};

// Mac virtual key codes of the keys of the default chords (Space, 4, 3, 6, 5, N, 2, T).
constexpr std::int64_t spaceKey = 49;

Shortcut optionShift(std::int64_t keyCode)
{
    // The left keys on purpose: the right-hand option and shift keys do not match the defaults.
    return Shortcut{{ModifierKey::LeftOption, ModifierKey::LeftShift}, keyCode};
}

}  // namespace

QString rawValue(ShortcutAction action)
{
    return rawValues[static_cast<int>(action)].toString();
}

std::optional<ShortcutAction> shortcutActionFromRawValue(const QString& raw)
{
    for (const ShortcutAction action : allShortcutActions) {
        if (rawValues[static_cast<int>(action)] == raw)
            return action;
    }
    return std::nullopt;
}

Shortcut defaultShortcut(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::PushToTalk: return Shortcut{{ModifierKey::Fn}, std::nullopt};
    case ShortcutAction::HandsFree: return Shortcut{{ModifierKey::Fn}, spaceKey};
    case ShortcutAction::CaptureArea: return optionShift(21);
    case ShortcutAction::CaptureScreen: return optionShift(20);
    case ShortcutAction::CaptureWindow: return optionShift(22);
    case ShortcutAction::RecordScreen: return optionShift(23);
    case ShortcutAction::Notetaker: return optionShift(45);
    case ShortcutAction::Idea: return optionShift(19);
    case ShortcutAction::Task: return optionShift(17);
    }
    return Shortcut{};
}

}  // namespace corvane
