#include "platform/linux/AtspiFocusInspector.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <memory>

namespace corvane {
namespace {

// An application that does not answer within this long counts as unknown, so the paste still happens.
constexpr int callTimeoutMilliseconds = 400;
// Enough for the deepest real widget trees; a runaway tree is cut off rather than walked forever.
constexpr int nodeLimit = 4000;

struct ObjectDeleter {
    void operator()(void* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
using Accessible = std::unique_ptr<AtspiAccessible, ObjectDeleter>;
using StateSet = std::unique_ptr<AtspiStateSet, ObjectDeleter>;

bool hasState(AtspiAccessible* object, AtspiStateType state)
{
    const StateSet states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

Accessible child(AtspiAccessible* object, int index)
{
    return Accessible(atspi_accessible_get_child_at_index(object, index, nullptr));
}

int childCount(AtspiAccessible* object)
{
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(object, &error);
    if (error) {
        g_error_free(error);
        return 0;
    }
    return std::max(count, 0);
}

// Depth first below object; the focused element, or none.
Accessible findFocused(AtspiAccessible* object, int& budget)
{
    if (--budget < 0)
        return nullptr;
    if (hasState(object, ATSPI_STATE_FOCUSED))
        return Accessible(static_cast<AtspiAccessible*>(g_object_ref(object)));
    if (hasState(object, ATSPI_STATE_MANAGES_DESCENDANTS) && childCount(object) > 200)
        return nullptr;  // a huge list or table: its focused cell is not a text field
    const int count = childCount(object);
    for (int i = 0; i < count && budget > 0; ++i) {
        if (const Accessible next = child(object, i)) {
            if (Accessible found = findFocused(next.get(), budget))
                return found;
        }
    }
    return nullptr;
}

bool isEditable(AtspiAccessible* object)
{
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(object, &error);
    if (error) {
        g_error_free(error);
    } else if (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT) {
        return true;
    }
    if (hasState(object, ATSPI_STATE_EDITABLE))
        return true;  // also an editable combo box
    if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object)) {
        g_object_unref(editable);
        return true;
    }
    return false;
}

}  // namespace

AtspiFocusInspector::AtspiFocusInspector()
{
    // 0 is success, 1 means already initialised; anything else means no accessibility bus.
    m_available = atspi_init() <= 1;
    if (m_available)
        atspi_set_timeout(callTimeoutMilliseconds, callTimeoutMilliseconds);
}

std::optional<bool> AtspiFocusInspector::focusedElementIsEditable()
{
    if (!m_available)
        return std::nullopt;
    const Accessible desktop(atspi_get_desktop(0));
    if (!desktop)
        return std::nullopt;
    int budget = nodeLimit;
    const int applications = childCount(desktop.get());
    // Active windows first: another window may still carry a stale focused element.
    for (const bool activeOnly : {true, false}) {
        for (int a = 0; a < applications; ++a) {
            const Accessible application = child(desktop.get(), a);
            if (!application)
                continue;
            // Fresh answers: a cached state could name an element that lost the focus long ago.
            atspi_accessible_set_cache_mask(application.get(), ATSPI_CACHE_NONE);
            const int windows = childCount(application.get());
            for (int w = 0; w < windows; ++w) {
                const Accessible window = child(application.get(), w);
                if (!window || hasState(window.get(), ATSPI_STATE_ACTIVE) != activeOnly)
                    continue;
                if (const Accessible focused = findFocused(window.get(), budget))
                    return isEditable(focused.get());
            }
        }
    }
    return std::nullopt;
}

std::unique_ptr<FocusInspector> makeFocusInspector()
{
    return std::make_unique<AtspiFocusInspector>();
}

}  // namespace corvane
