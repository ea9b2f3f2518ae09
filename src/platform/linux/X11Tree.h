#pragma once

#include <functional>

struct _XDisplay;

namespace corvane::X11Tree {

// The root's child that holds the window: its frame under a window manager, the window itself without
// one. Zero when the window is gone, when `failed` (which tells, and clears, whether a request since its
// last call failed) says a request failed, or when `refuse` says no to a parent on the way up.
[[nodiscard]] unsigned long rootChildOf(_XDisplay* display, unsigned long window, const std::function<bool()>& failed,
                                        const std::function<bool(unsigned long parent)>& refuse = {});

}  // namespace corvane::X11Tree
