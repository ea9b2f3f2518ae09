/*
 * Shares one X11 layout, built on first use and kept until exit.
 */
#include "platform/KeyboardLayout.h"

#include "platform/linux/X11KeyboardLayout.h"

namespace corvane {

const KeyboardLayout& KeyboardLayout::current()
{
    static X11KeyboardLayout layout;
    return layout;
}

}  // namespace corvane
