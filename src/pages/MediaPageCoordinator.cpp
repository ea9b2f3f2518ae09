/*
 * Picks an action's key labels from its stored shortcut or else its default, and tells which
 * recorder states can be stopped.
 */
#include "pages/MediaPageCoordinator.h"

namespace corvane {

QStringList MediaPageCoordinator::keyLabels(ShortcutAction action) const
{
    return shortcut(action).value_or(defaultShortcut(action)).keyLabels();
}

bool MediaPageCoordinator::stops(RecordingState state)
{
    return state == RecordingState::Recording || state == RecordingState::Paused;
}

}  // namespace corvane
