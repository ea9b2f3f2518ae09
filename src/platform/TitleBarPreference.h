#pragma once

#include <QString>

#include <optional>

namespace corvane {

// What the desktop does on a double click in a window's title bar, in the desktop's own words
// ("toggle-maximize", "minimize", "none", …); none when the desktop does not say.
class TitleBarPreference {
public:
    virtual ~TitleBarPreference() = default;
    [[nodiscard]] virtual std::optional<QString> doubleClickAction() = 0;
};

}  // namespace corvane
