#include "capture/ScreenPixels.h"

#include <cstddef>

#include <immintrin.h>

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

// Pixels from `from` (even) on; the loops are left to the compiler. They are what the AVX2 step below
// must match, and they do the ends of its rows.
void convertRows(const std::uint8_t* top, const std::uint8_t* bottom, int from, int width, std::uint8_t* lumaTop,
                 std::uint8_t* lumaBottom, std::uint8_t* u, std::uint8_t* v)
{
    for (int x = from; x < width; ++x) {
        const int at = 4 * x;
        lumaTop[x] = static_cast<std::uint8_t>(
            (yRed * top[at + 2] + yGreen * top[at + 1] + yBlue * top[at] + (16 << 16) + (1 << 15)) >> 16);
        lumaBottom[x] = static_cast<std::uint8_t>(
            (yRed * bottom[at + 2] + yGreen * bottom[at + 1] + yBlue * bottom[at] + (16 << 16) + (1 << 15)) >> 16);
    }
    for (int x = from / 2; x < width / 2; ++x) {
        const int at = 8 * x;
        const int blue = top[at] + top[at + 4] + bottom[at] + bottom[at + 4];
        const int green = top[at + 1] + top[at + 5] + bottom[at + 1] + bottom[at + 5];
        const int red = top[at + 2] + top[at + 6] + bottom[at + 2] + bottom[at + 6];
        // Sums of four pixels: two more bits to drop.
        u[x] = static_cast<std::uint8_t>((uRed * red + uGreen * green + uBlue * blue + (128 << 18) + (1 << 17)) >> 18);
        v[x] = static_cast<std::uint8_t>((vRed * red + vGreen * green + vBlue * blue + (128 << 18) + (1 << 17)) >> 18);
    }
}

#define CORVANE_AVX2 __attribute__((target("avx2"), always_inline)) inline

// (blue, green) as the two 16-bit halves of each pixel, and red alone.
CORVANE_AVX2 __m256i blueGreen(__m256i pixels)
{
    return _mm256_or_si256(_mm256_and_si256(pixels, _mm256_set1_epi32(0xff)),
                           _mm256_slli_epi32(_mm256_and_si256(pixels, _mm256_set1_epi32(0xff00)), 8));
}
CORVANE_AVX2 __m256i redOf(__m256i pixels)
{
    return _mm256_and_si256(_mm256_srli_epi32(pixels, 16), _mm256_set1_epi32(0xff));
}
// Green's weight is above 16 bits: it goes in as weight - 65536, and the 65536 × green comes back as the
// green half itself.
CORVANE_AVX2 __m256i lumaOf(__m256i pixels)
{
    const __m256i bg = blueGreen(pixels);
    const __m256i weights = _mm256_set1_epi32(int(std::uint32_t(yBlue) | (std::uint32_t(yGreen - 65536) << 16)));
    __m256i sum =
        _mm256_add_epi32(_mm256_madd_epi16(bg, weights), _mm256_madd_epi16(redOf(pixels), _mm256_set1_epi32(yRed)));
    sum = _mm256_add_epi32(sum, _mm256_andnot_si256(_mm256_set1_epi32(0xffff), bg));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32((16 << 16) + (1 << 15))), 16);
}
CORVANE_AVX2 __m256i chromaOf(__m256i bg, __m256i red, int blue, int green, int redWeight)
{
    const __m256i weights = _mm256_set1_epi32(int((std::uint32_t(blue) & 0xffff) | (std::uint32_t(green) << 16)));
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(bg, weights),
                                         _mm256_madd_epi16(red, _mm256_set1_epi32(redWeight & 0xffff)));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32((128 << 18) + (1 << 17))), 18);
}
// Sixteen values of two vectors (eight each, in order) as bytes.
CORVANE_AVX2 __m128i bytesOf(__m256i first, __m256i second)
{
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xd8);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    return _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
}

// The plain loop's sums, sixteen pixels of each row a step; returns the pixels done.
__attribute__((target("avx2"))) int convertRowsAvx2(const std::uint8_t* top, const std::uint8_t* bottom, int width,
                                                    std::uint8_t* lumaTop, std::uint8_t* lumaBottom, std::uint8_t* u,
                                                    std::uint8_t* v)
{
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 4 * x));
        const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 4 * x + 32));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 4 * x));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 4 * x + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaTop + x), bytesOf(lumaOf(t0), lumaOf(t1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaBottom + x), bytesOf(lumaOf(b0), lumaOf(b1)));
        // Each 2 × 2's sums: the halves stay apart, as none passes 1020. hadd leaves them in the order
        // 0 1 4 5 | 2 3 6 7, which the permute below undoes.
        const __m256i bg = _mm256_hadd_epi32(_mm256_add_epi32(blueGreen(t0), blueGreen(b0)),
                                             _mm256_add_epi32(blueGreen(t1), blueGreen(b1)));
        const __m256i red =
            _mm256_hadd_epi32(_mm256_add_epi32(redOf(t0), redOf(b0)), _mm256_add_epi32(redOf(t1), redOf(b1)));
        const __m256i uv = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi32(chromaOf(bg, red, uBlue, uGreen, uRed), chromaOf(bg, red, vBlue, vGreen, vRed)),
            _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        const __m256i bytes = _mm256_packus_epi16(uv, uv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(bytes, 1));
    }
    return x;
}

#undef CORVANE_AVX2

}  // namespace

void screenPixelsToYuv420(const std::uint8_t* pixels, int stride, QSize size, std::uint8_t* const planes[3],
                          const int strides[3])
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    for (int y = 0; y + 1 < size.height(); y += 2) {
        const std::uint8_t* top = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* luma = planes[0] + static_cast<std::ptrdiff_t>(y) * strides[0];
        std::uint8_t* u = planes[1] + static_cast<std::ptrdiff_t>(y / 2) * strides[1];
        std::uint8_t* v = planes[2] + static_cast<std::ptrdiff_t>(y / 2) * strides[2];
        const int done = avx2 ? convertRowsAvx2(top, top + stride, size.width(), luma, luma + strides[0], u, v) : 0;
        convertRows(top, top + stride, done, size.width(), luma, luma + strides[0], u, v);
    }
}

}  // namespace corvane
