/*
 * Caps Qt's global thread pool at one worker thread.
 */
#include "ui/RasterThreads.h"

#include <QThreadPool>

namespace corvane {

void keepRasterFillsOnOneThread()
{
    QThreadPool::globalInstance()->setMaxThreadCount(1);
}

}  // namespace corvane
