#include "foundation/BackgroundPool.h"

#include <QCoreApplication>

namespace corvane {
namespace {

QThreadPool& pool()
{
    static QThreadPool threads;
    return threads;
}

void waitForWork()
{
    pool().waitForDone();
}

}  // namespace

QThreadPool& backgroundPool()
{
    // Before the application object is gone: a job's result may still be posted to it.
    static const bool registered = [] {
        qAddPostRoutine(waitForWork);
        return true;
    }();
    (void)registered;
    return pool();
}

}  // namespace corvane
