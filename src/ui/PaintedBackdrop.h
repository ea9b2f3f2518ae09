#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QTimer>

#include <array>
#include <functional>

class QEvent;
class QPaintDevice;
class QRegion;
class QWidget;

namespace corvane {

// For a small widget that repaints often and paints every one of its pixels (Qt::WA_OpaquePaintEvent):
// what the widgets enclosing it paint themselves over its area, drawn once, so a frame redraws that
// widget alone instead of everything behind it.
class PaintedBackdrop {
public:
    // The backdrop of `widget` at `ratio`, drawn again only when the widget moved within its window or
    // changed size.
    const QImage& of(const QWidget* widget, qreal ratio);
    void forget() { m_image = {}; }
    // True for the events after which the enclosing widgets may paint differently (palette, style,
    // appearance): the widget forgets its backdrop on them.
    [[nodiscard]] static bool changesLook(const QEvent* event);

private:
    QImage m_image;
    QPoint m_at;
};

// Twelve white bars, 2 wide and 4 apart, centred in the height of an 18-high frame over a backdrop:
// the level meters of the pill and of the intro card's demo. A frame is put together in one image, so
// it reaches the window as one copy rather than a drawing per bar.
class LevelBarFrame {
public:
    static constexpr int bars = 12;
    static constexpr int barWidth = 2;
    static constexpr int pitch = 4;
    static constexpr int height = 18;
    using Steps = std::array<int, bars>;

    // `backdrop` with bar i `steps[i]` steps of 1/`stepsPerPoint` point high, white at `opacity`.
    const QImage& compose(const QImage& backdrop, const Steps& steps, double stepsPerPoint, double opacity);
    // The tallest bar, in steps.
    [[nodiscard]] static int tallest(double stepsPerPoint) { return int(height * stepsPerPoint + 0.999); }

    // Copies `frame`, the whole of a widget at the device's pixel ratio, into the part `region` of the
    // widget's area, `offset` into `device`: straight into its pixels, with no painter to set up. False
    // when `device` is not an image of the frame's format and ratio, and a painter must draw it.
    static bool copyInto(QPaintDevice* device, QPoint offset, const QRegion& region, const QImage& frame);

private:
    QImage m_frame;
    qint64 m_backdropKey = 0;
    Steps m_steps{};
    double m_stepsPerPoint = 0;
    double m_opacity = -1;
};

// The clock of an animation whose input (a level) is reported a few times a second: a frame every
// `interval` ms, except that while the reports come about two frames apart, every other frame falls on
// a report. The application is woken for the report anyway; the frame then costs no wake of its own.
class FrameBeat {
public:
    FrameBeat(int interval, std::function<void()> frame);
    void start();
    void stop();
    [[nodiscard]] bool isActive() const { return m_active; }
    // A report came in: the frame is drawn as soon as the report is handled when the last one is half
    // an interval old or more. Reports less than half an interval apart count as one.
    void reported();
    // When the next frame is due, in ms from now; -1 when stopped.
    [[nodiscard]] int remaining() const { return m_active ? m_timer.remainingTime() : -1; }
    // The clock, in ms, that reports and frames are timed by; tests pin it.
    void setClock(std::function<qint64()> milliseconds) { m_now = std::move(milliseconds); }

private:
    void frameNow(qint64 now);
    void arm(qint64 now);

    int m_interval;
    std::function<void()> m_frame;
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::function<qint64()> m_now;
    bool m_active = false;
    qint64 m_lastFrame = -1;
    qint64 m_lastReport = -1;
    qint64 m_reportGap = 0;  // between the last two reports; 0 while unknown
};

}  // namespace corvane
