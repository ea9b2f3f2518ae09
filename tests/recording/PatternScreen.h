// Another program's windows on the test's desktop, painted by the X server from their backgrounds: a light
// canvas under everything, a pattern of four coloured bars, and a marker whose colour the test changes.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>

#include <array>
#include <cstdlib>

struct _XDisplay;

namespace corvane::test {

class PatternScreen {
public:
    static constexpr QRgb canvas = qRgb(0xc8, 0xd2, 0xdc);
    static constexpr std::array<QRgb, 4> bars{qRgb(0xff, 0, 0), qRgb(0, 0xc0, 0), qRgb(0, 0, 0xff),
                                              qRgb(0xff, 0xff, 0)};
    static constexpr QRect pattern{100, 300, 320, 240};  // root pixels, bars of 80 side by side
    static constexpr QRect marker{600, 700, 120, 80};

    PatternScreen();
    ~PatternScreen();
    PatternScreen(const PatternScreen&) = delete;
    PatternScreen& operator=(const PatternScreen&) = delete;

    void paintMarker(QRgb colour);
    void pointTo(QPoint point);

    _XDisplay* display = nullptr;
    unsigned long canvasWindow = 0;
    unsigned long patternWindow = 0;
    unsigned long markerWindow = 0;

private:
    unsigned long make(unsigned long parent, const QRect& rect, QRgb colour);
};

// Blocks of 16 × 16 pixels in which every pixel is black or nearly: none on a screen where nothing is dark.
QList<QRect> blackBlocks(const QImage& picture);

inline bool isNear(QRgb pixel, QRgb expected, int tolerance = 48)
{
    return std::abs(qRed(pixel) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(pixel) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(expected)) <= tolerance;
}

}  // namespace corvane::test
