/*
 * Builds the X11 tap behind the neutral interface; the caller owns it.
 */
#include "platform/KeyEventTap.h"

#include "platform/linux/X11KeyEventTap.h"

namespace corvane {

std::unique_ptr<KeyEventTap> makeKeyEventTap(Clock& clock)
{
    return std::make_unique<X11KeyEventTap>(clock);
}

}  // namespace corvane
