#pragma once

#include <QThreadPool>

namespace corvane {

// The threads of the application's own work off the GUI thread (files, decoding, reads that wait on
// other programs). Not Qt's global pool: the raster engine splits a large fill across that one and
// waits for it on the GUI thread, so a long job there would stall painting. Waited for when the
// application object goes, as the global pool is.
QThreadPool& backgroundPool();

}  // namespace corvane
