#include "capture/ScreenPixels.h"

#include <cstddef>

namespace corvane {

namespace {

// BT.601 in 16-bit fixed point, scaled to the limited range (219 steps of luma, 224 of chroma).
constexpr int yRed = 16829;
constexpr int yGreen = 33039;
constexpr int yBlue = 6416;
constexpr int uRed = -9714;
constexpr int uGreen = -19070;
constexpr int uBlue = 28784;
constexpr int vRed = 28784;
constexpr int vGreen = -24103;
constexpr int vBlue = -4681;

// Loops kept plain so that the compiler vectorises them; the AVX2 clone does twice the pixels a step.
__attribute__((target_clones("avx2", "default"))) void convertRows(const std::uint8_t* top, const std::uint8_t* bottom,
                                                                   int width, std::uint8_t* lumaTop,
                                                                   std::uint8_t* lumaBottom, std::uint8_t* u,
                                                                   std::uint8_t* v)
{
    for (int x = 0; x < width; ++x) {
        const int at = 4 * x;
        lumaTop[x] = static_cast<std::uint8_t>(
            (yRed * top[at + 2] + yGreen * top[at + 1] + yBlue * top[at] + (16 << 16) + (1 << 15)) >> 16);
        lumaBottom[x] = static_cast<std::uint8_t>(
            (yRed * bottom[at + 2] + yGreen * bottom[at + 1] + yBlue * bottom[at] + (16 << 16) + (1 << 15)) >> 16);
    }
    for (int x = 0; x < width / 2; ++x) {
        const int at = 8 * x;
        const int blue = top[at] + top[at + 4] + bottom[at] + bottom[at + 4];
        const int green = top[at + 1] + top[at + 5] + bottom[at + 1] + bottom[at + 5];
        const int red = top[at + 2] + top[at + 6] + bottom[at + 2] + bottom[at + 6];
        // Sums of four pixels: two more bits to drop.
        u[x] = static_cast<std::uint8_t>((uRed * red + uGreen * green + uBlue * blue + (128 << 18) + (1 << 17)) >> 18);
        v[x] = static_cast<std::uint8_t>((vRed * red + vGreen * green + vBlue * blue + (128 << 18) + (1 << 17)) >> 18);
    }
}

}  // namespace

void screenPixelsToYuv420(const std::uint8_t* pixels, int stride, QSize size, std::uint8_t* const planes[3],
                          const int strides[3])
{
    for (int y = 0; y + 1 < size.height(); y += 2) {
        const std::uint8_t* top = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* luma = planes[0] + static_cast<std::ptrdiff_t>(y) * strides[0];
        convertRows(top, top + stride, size.width(), luma, luma + strides[0],
                    planes[1] + static_cast<std::ptrdiff_t>(y / 2) * strides[1],
                    planes[2] + static_cast<std::ptrdiff_t>(y / 2) * strides[2]);
    }
}

}  // namespace corvane
