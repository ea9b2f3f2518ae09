#include "library/ThumbnailCache.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// 100 by 100 RGB32: 40,000 bytes each.
QImage square(QRgb colour)
{
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(ThumbnailCache, DropsTheLeastRecentlyShownWhenOverItsBudget)
{
    ThumbnailCache cache(3 * 40'000);
    EXPECT_TRUE(cache.insert(u"A"_s, square(0xff0000)).isEmpty());
    EXPECT_TRUE(cache.insert(u"B"_s, square(0x00ff00)).isEmpty());
    EXPECT_TRUE(cache.insert(u"C"_s, square(0x0000ff)).isEmpty());
    EXPECT_EQ(cache.bytes(), 120'000);

    // A is shown again, so B is now the one shown longest ago.
    EXPECT_EQ(cache.value(u"A"_s).pixel(0, 0), QColor(0xff0000).rgb());
    EXPECT_EQ(cache.insert(u"D"_s, square(0xffffff)), QStringList{u"B"_s});
    EXPECT_FALSE(cache.contains(u"B"_s));
    EXPECT_TRUE(cache.value(u"B"_s).isNull());
    EXPECT_EQ(cache.bytes(), 120'000);

    // Replacing an image counts its bytes once; a larger one pushes out as many as it needs.
    EXPECT_TRUE(cache.insert(u"A"_s, square(0x808080)).isEmpty());
    EXPECT_EQ(cache.size(), 3);
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(0);
    EXPECT_EQ(cache.insert(u"E"_s, wide), (QStringList{u"C"_s, u"D"_s}));
    EXPECT_EQ(cache.bytes(), 120'000);

    EXPECT_TRUE(cache.remove(u"E"_s));
    EXPECT_FALSE(cache.remove(u"E"_s));
    EXPECT_EQ(cache.bytes(), 40'000);
}

TEST(ThumbnailCache, KeepsANewImageLargerThanTheWholeBudget)
{
    ThumbnailCache cache(10'000);
    cache.insert(u"A"_s, square(0));
    EXPECT_EQ(cache.insert(u"B"_s, square(0)), QStringList{u"A"_s});
    EXPECT_TRUE(cache.contains(u"B"_s));
}

}  // namespace
}  // namespace corvane
