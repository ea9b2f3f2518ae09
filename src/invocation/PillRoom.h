#pragma once

#include <limits>

namespace corvane {

// Room in points from the capsule's centre to each edge of the screen's visible area, less the margin.
// Unlimited until the panel has first been placed, so a toast starts centred on the capsule.
struct PillRoom {
    double left = std::numeric_limits<double>::infinity();
    double right = std::numeric_limits<double>::infinity();

    friend bool operator==(const PillRoom&, const PillRoom&) = default;
};

}  // namespace corvane
