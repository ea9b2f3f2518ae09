#pragma once

namespace corvane {

// The window that shows the listening model. The coordinator presents it whenever the pill must be
// visible (every call re-places it) and orders it out when it must vanish; it never hides itself.
class PillPanel {
public:
    virtual ~PillPanel() = default;
    virtual void present() = 0;
    virtual void orderOut() = 0;
};

}  // namespace corvane
