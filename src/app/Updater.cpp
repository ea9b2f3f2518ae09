/*
 * Holds the process's one Updater, built on the first call.
 */
#include "app/Updater.h"

namespace corvane {

Updater& Updater::shared()
{
    static Updater updater;
    return updater;
}

}  // namespace corvane
