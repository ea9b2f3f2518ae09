/*
 * Converts actions to their stored names and back through one table indexed by the enum's value,
 * so both must keep the same order; an unknown name, or one in different case, gives nullopt.
 */
#include "foundation/ShortcutAction.h"

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr QStringView rawValues[] = {
    u"pushToTalk", u"handsFree", u"captureArea", u"captureScreen", u"captureWindow",
    u"recordScreen", u"notetaker", u"idea", u"task",
};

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

}  // namespace corvane
