/*
 * Climbs from a window to its parent, one XQueryTree round trip a level, until the parent is the
 * root.
 */
#include "platform/linux/X11Tree.h"

#include <X11/Xlib.h>

namespace corvane::X11Tree {

unsigned long rootChildOf(Display* display, unsigned long window, const std::function<bool()>& failed,
                          const std::function<bool(unsigned long parent)>& refuse)
{
    const Window root = DefaultRootWindow(display);
    if (window == root)
        return window;
    // Deeper than any real nesting of frames: a loop in a lying tree ends here.
    for (int depth = 0; window != 0 && depth < 16; ++depth) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        const bool queried = XQueryTree(display, window, &rootReturn, &parent, &children, &count);
        // Only the parent is needed; Xlib allocated the list, so it is freed before any return.
        if (children)
            XFree(children);
        if (!queried || failed())
            return 0;
        if (parent == root)
            return window;
        // With window, frame, root nested in that order, only the frame is asked about.
        if (refuse && refuse(parent))
            return 0;
        window = parent;
    }
    // Sixteen levels without meeting the root, or a zero window.
    return 0;
}

}  // namespace corvane::X11Tree
