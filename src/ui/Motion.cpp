/*
 * Keeps the animation switch in an atomic flag; relaxed order is enough, as it guards no other
 * data.
 */
#include "ui/Motion.h"

#include <atomic>

namespace corvane {

namespace {
std::atomic<bool> motionEnabled{true};
}

bool Motion::isEnabled()
{
    return motionEnabled.load(std::memory_order_relaxed);
}

void Motion::setEnabled(bool enabled)
{
    motionEnabled.store(enabled, std::memory_order_relaxed);
}

}  // namespace corvane
