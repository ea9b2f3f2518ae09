#pragma once

struct _XDisplay;

namespace corvane {

// The client window in front: the one the window manager calls active, else, without a window manager
// or with an active window that is gone, the one with the keyboard focus. Focus often rests on a child
// of a program's window, so either is climbed to the top-level window that carries a class. 0 when
// neither names one. The caller traps the errors of a window that goes meanwhile.
unsigned long frontClientWindow(_XDisplay* display);

}  // namespace corvane
