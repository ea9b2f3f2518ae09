#pragma once

class QRegion;
class QWidget;

namespace corvane::FloatingWindow {

// Window-manager hints of our small floating windows (the listening pill, the camera bubble). Each
// does nothing outside X11. The window must exist (winId()) before it is mapped.

// Every desktop, out of the task bar and the pager; Qt adds its own stay-on-top state to these.
void keepOnEveryDesktop(QWidget& window);
// Qt leaves WM_TAKE_FOCUS among the protocols even for a window that takes no input; a window manager
// then offers it the focus on a click and may make it the active window. Without it no click does.
void refuseFocusOffers(QWidget& window);
// Only `region` (window coordinates) takes the pointer; clicks elsewhere reach the windows below. The
// window keeps its look: what is drawn stays drawn.
void setInputShape(QWidget& window, const QRegion& region);
// Whether a compositing manager runs (true outside X11, where the platform composes).
bool compositorRunning();

}  // namespace corvane::FloatingWindow
