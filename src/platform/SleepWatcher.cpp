/*
 * Defines the base watcher's construction, which only hands the parent to QObject.
 */
#include "platform/SleepWatcher.h"

namespace corvane {

SleepWatcher::SleepWatcher(QObject* parent) : QObject(parent) {}

SleepWatcher::~SleepWatcher() = default;

}  // namespace corvane
