#include "capture/Shutter.h"

#include <canberra.h>

namespace corvane {

void playShutter()
{
    // One context for the process, made on first use; playing is asynchronous.
    static ca_context* context = [] {
        ca_context* made = nullptr;
        if (ca_context_create(&made) != CA_SUCCESS)
            return static_cast<ca_context*>(nullptr);
        ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "Corvane", nullptr);
        return made;
    }();
    if (context)
        ca_context_play(context, 0, CA_PROP_EVENT_ID, "screen-capture", CA_PROP_EVENT_DESCRIPTION, "Screenshot taken",
                        nullptr);
}

}  // namespace corvane
