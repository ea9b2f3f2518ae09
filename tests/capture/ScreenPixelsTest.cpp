/*
 * Checks the conversion of screen pixels to planar YUV 4:2:0 against two references. Flat pictures
 * are compared with what libswscale makes of them, one level of difference allowed. A picture of
 * varied colours is then compared with flat pictures put through the same conversion, which ties
 * each luma sample to its pixel and each chroma sample to its block of four. The second check
 * leans on the first, which shows that flat colours come out right.
 */
#include "capture/ScreenPixels.h"

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace corvane {
namespace {

// A picture in X's layout (blue, green, red, unused) with rows longer than the picture, and its three
// planes with rows longer than theirs, so that a stride taken for a width shows. Two whole steps of
// sixteen pixels and a rest: both the vector loop and the plain one run on each row.
struct Picture {
    static constexpr int width = 40;
    static constexpr int height = 8;
    // 40 pixels of 4 bytes and 12 bytes of padding make 172 bytes a row.
    static constexpr int stride = width * 4 + 12;
    // The filler stays in the padding and in each pixel's unused byte, so a conversion that read
    // either would give wrong samples.
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(stride * height, 0xee);

    // Takes red, green, blue and stores them in reverse. Pixel (1, 1) starts at byte 172 + 4 =
    // 176.
    void set(int x, int y, std::array<int, 3> rgb)
    {
        std::uint8_t* pixel = pixels.data() + y * stride + x * 4;
        pixel[0] = static_cast<std::uint8_t>(rgb[2]);
        pixel[1] = static_cast<std::uint8_t>(rgb[1]);
        pixel[2] = static_cast<std::uint8_t>(rgb[0]);
    }
};

struct Planes {
    // Rows of 48, 28 and 28 bytes for planes 40, 20 and 20 samples wide.
    int strides[3] = {Picture::width + 8, Picture::width / 2 + 8, Picture::width / 2 + 8};
    std::vector<std::uint8_t> data[3] = {std::vector<std::uint8_t>(strides[0] * Picture::height),
                                         std::vector<std::uint8_t>(strides[1] * Picture::height / 2),
                                         std::vector<std::uint8_t>(strides[2] * Picture::height / 2)};
    // These point into the vectors above, so they must be declared after them. A copied object
    // would still point into the buffers of the one it was copied from.
    std::uint8_t* pointers[3] = {data[0].data(), data[1].data(), data[2].data()};

    // For planes 1 and 2 the position counts chroma samples, half as many each way: (3, 2) in
    // plane 1 is byte 2 × 28 + 3 = 59.
    [[nodiscard]] int at(int plane, int x, int y) const { return data[plane][y * strides[plane] + x]; }
};

Planes converted(const Picture& picture)
{
    Planes planes;
    screenPixelsToYuv420(picture.pixels.data(), Picture::stride, QSize(Picture::width, Picture::height),
                         planes.pointers, planes.strides);
    return planes;
}

Planes scaled(const Picture& picture)
{
    Planes planes;
    // Source and target have the same size, so only the pixel format changes. BGR0 is the byte
    // order that Picture::set writes.
    SwsContext* scaler = sws_getContext(Picture::width, Picture::height, AV_PIX_FMT_BGR0, Picture::width,
                                        Picture::height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const std::uint8_t* source[1] = {picture.pixels.data()};
    const int sourceStride[1] = {Picture::stride};
    sws_scale(scaler, source, sourceStride, 0, Picture::height, planes.pointers, planes.strides);
    sws_freeContext(scaler);
    return planes;
}

Picture flat(std::array<int, 3> rgb)
{
    Picture picture;
    for (int y = 0; y < Picture::height; ++y)
        for (int x = 0; x < Picture::width; ++x)
            picture.set(x, y, rgb);
    return picture;
}

TEST(ScreenPixels, FlatColoursComeOutAsTheScalerMakesThem)
{
    const std::array<int, 3> colours[] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},    {0, 255, 0},
                                          {0, 0, 255},   {128, 128, 128}, {32, 96, 192},  {250, 200, 10},
                                          {17, 240, 130}, {90, 30, 60}};
    // With one colour all over, the way chroma is averaged makes no difference, and only the
    // colour arithmetic is compared.
    for (const auto& colour : colours) {
        const Planes ours = converted(flat(colour));
        const Planes theirs = scaled(flat(colour));
        for (int plane = 0; plane < 3; ++plane) {
            // Only the visible samples are compared; the padding at the row ends is left out.
            const int width = plane == 0 ? Picture::width : Picture::width / 2;
            const int height = plane == 0 ? Picture::height : Picture::height / 2;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_LE(std::abs(ours.at(plane, x, y) - theirs.at(plane, x, y)), 1)
                        << "colour " << colour[0] << "," << colour[1] << "," << colour[2] << " plane " << plane
                        << " at " << x << "," << y;
        }
    }
}

// Every pixel different: each luma sample is its own pixel's, each chroma sample the mean of its block.
TEST(ScreenPixels, LumaIsEachPixelsAndChromaTheMeanOfItsTwoByTwoBlock)
{
    Picture picture;
    const auto colourAt = [](int x, int y) {
        // The remainder keeps each channel in 0 to 255: red at (7, 0) is 259 % 256 = 3. Neighbours
        // differ in all three channels, so a sample taken from the wrong pixel tends to show.
        return std::array<int, 3>{(x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * 71 + y * 29) % 256};
    };
    for (int y = 0; y < Picture::height; ++y)
        for (int x = 0; x < Picture::width; ++x)
            picture.set(x, y, colourAt(x, y));
    const Planes planes = converted(picture);
    // The flat picture is read at its first pixel, while x runs to 39. Pixels 32 to 39 are the
    // rest after two steps of sixteen, so both loops must agree exactly.
    for (int y = 0; y < Picture::height; ++y)
        for (int x = 0; x < Picture::width; ++x)
            ASSERT_EQ(planes.at(0, x, y), converted(flat(colourAt(x, y))).at(0, 0, 0)) << x << "," << y;
    for (int y = 0; y < Picture::height / 2; ++y) {
        for (int x = 0; x < Picture::width / 2; ++x) {
            std::array<int, 3> mean{};
            // Adding 2 before dividing by 4 rounds to the nearest level. Red in the first block is
            // 0, 37, 11 and 48, so (96 + 2) / 4 gives 24.
            for (int channel = 0; channel < 3; ++channel)
                mean[channel] = (colourAt(2 * x, 2 * y)[channel] + colourAt(2 * x + 1, 2 * y)[channel] +
                                 colourAt(2 * x, 2 * y + 1)[channel] + colourAt(2 * x + 1, 2 * y + 1)[channel] + 2) /
                                4;
            const Planes ofMean = converted(flat(mean));
            // The mean is rounded to whole levels here and not in the conversion: one level apart at most.
            EXPECT_LE(std::abs(planes.at(1, x, y) - ofMean.at(1, 0, 0)), 1) << x << "," << y;
            EXPECT_LE(std::abs(planes.at(2, x, y) - ofMean.at(2, 0, 0)), 1) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace corvane
