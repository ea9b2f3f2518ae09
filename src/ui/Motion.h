#pragma once

namespace corvane {

// The one process-wide switch for the kit's animations; tests turn it off so every state change
// shows at once.
class Motion {
public:
    [[nodiscard]] static bool isEnabled();
    static void setEnabled(bool enabled);
};

}  // namespace corvane
