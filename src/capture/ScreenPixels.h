#pragma once

#include <QSize>

#include <cstdint>

namespace corvane {

// A picture of the screen (X's 32-bit pixels, blue first) as YUV 4:2:0 in BT.601's limited range, the
// way the scaler makes it, at the same size: each chroma sample is the mean of its 2 × 2 pixels. Both
// sides of size are even. The general scaler takes several times as long for this case, which is every
// picture of a display recorded at its own size.
void screenPixelsToYuv420(const std::uint8_t* pixels, int stride, QSize size, std::uint8_t* const planes[3],
                          const int strides[3]);

}  // namespace corvane
