#pragma once

#include <QRectF>

namespace corvane {

// A region of the pill that takes mouse presses, in the pill's own coordinates (origin at the top
// left of its root view, y downwards, in points).
struct PillHitRect {
    enum class Kind {
        Surface,  // glass: a press there may start a drag
        Control,  // a button in the glass: a press there never drags
    };

    Kind kind = Kind::Surface;
    QRectF rect;

    friend bool operator==(const PillHitRect&, const PillHitRect&) = default;
};

}  // namespace corvane
