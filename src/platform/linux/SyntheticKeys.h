#pragma once

#include <vector>

namespace corvane {

// Key events this process injects through XTest (the paste shortcut), announced before they are sent so
// that the key tap can tell them from the user's own: they must never start, end or break a shortcut.
// Thread-safe; an announced event that never comes back (a release the server drops) is forgotten
// after a few seconds.
class SyntheticKeys {
public:
    struct Key {
        int keyCode;  // X key code
        bool pressed;
    };

    SyntheticKeys() = delete;

    static void announce(const std::vector<Key>& keys);
    // True when the event was announced; it is forgotten then.
    [[nodiscard]] static bool take(int keyCode, bool pressed);
    // True when the event was announced, without forgetting it.
    [[nodiscard]] static bool isAnnounced(int keyCode, bool pressed);
};

}  // namespace corvane
