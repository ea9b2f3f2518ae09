#include "foundation/BackgroundPool.h"

#include <QCoreApplication>

namespace corvane {

QThreadPool& backgroundPool()
{
    static QThreadPool pool;
    // Waited for before the application object is gone: a job's result may still be posted to it.
    static const bool waitedForAtExit = [] {
        qAddPostRoutine([] { backgroundPool().waitForDone(); });
        return true;
    }();
    (void)waitedForAtExit;
    return pool;
}

}  // namespace corvane
