#pragma once

namespace corvane {

// Qt's raster engine splits a fill taller than about a hundred lines (a thumbnail, a card, a scroll
// bar) into parts on Qt's global thread pool and waits for them on the painting thread. Each part
// wakes a worker of its own, which costs the GUI thread more than filling the lines itself. With one
// worker a fill wakes one thread and its other parts queue behind it. The application's own work
// runs on a pool of its own (backgroundPool), so nothing long waits in this one. Call once, after
// the application object is made.
void keepRasterFillsOnOneThread();

}  // namespace corvane
