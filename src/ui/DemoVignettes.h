#pragma once

#include "ui/PaintedBackdrop.h"
#include "ui/PillControls.h"

#include <QBasicTimer>
#include <QColor>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

namespace corvane {

// Twelve white level bars moving like a voice; the heights are a function of the time alone. Each
// frame paints only this widget, over a copy of what lies behind it, and only when a bar moved by a
// device pixel: the application wakes for the ticks that show a change, not for every one.
class DemoWave final : public QWidget {
    Q_OBJECT

public:
    using Frame = LevelBarFrame::Steps;  // the heights in quarters of a device pixel

    explicit DemoWave(QWidget* parent = nullptr);
    // Bar `index` at `seconds` since 2001-01-01 00:00 UTC; 2 when the level is negative or not a number.
    [[nodiscard]] static double barHeight(int index, double seconds);
    [[nodiscard]] static double envelope(int index);
    [[nodiscard]] static double now();
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool isTicking() const;
    // One tick: redraws the bars if one of them moved by at least a device pixel, then waits for the
    // next tick at which one will have.
    void nextFrame();
    [[nodiscard]] static Frame frameAt(double seconds, qreal ratio);
    // True when a bar of `to` is a device pixel or more higher or lower than in `from`.
    [[nodiscard]] static bool movedAPixel(const Frame& from, const Frame& to);
    // How many ticks after `seconds` the first frame comes that moved a pixel from `shown`; at most
    // `lookahead`.
    [[nodiscard]] static int ticksUntilMoved(const Frame& shown, double seconds, qreal ratio);

    static constexpr int tickMilliseconds = 50;
    static constexpr int lookahead = 10;

    static constexpr int bars = 12;
    static constexpr int barWidth = 2;
    static constexpr int barSpacing = 2;
    static constexpr int frameHeight = 18;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void waitForChange(double seconds);

    QBasicTimer m_frames;
    PaintedBackdrop m_backdrop;
    LevelBarFrame m_frame;
    Frame m_shown{};
};

// A symbol on a 32 by 32 disc, white at 0.14 unless tinted.
class DemoCircle final : public QWidget {
    Q_OBJECT

public:
    DemoCircle(const QString& symbol, std::optional<QColor> tint = std::nullopt, QWidget* parent = nullptr);
    [[nodiscard]] QColor discFill() const;
    [[nodiscard]] QString symbol() const { return m_symbol; }
    [[nodiscard]] QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    std::optional<QColor> m_tint;
};

// The vignettes of the intro cards: glass pills imitating what each feature shows while it works.
class DictationDemo final : public GlassPill {
    Q_OBJECT
public:
    explicit DictationDemo(QWidget* parent = nullptr);
};

class NotetakerDemo final : public GlassPill {
    Q_OBJECT
public:
    explicit NotetakerDemo(QWidget* parent = nullptr);
};

class IdeaDemo final : public GlassPill {
    Q_OBJECT
public:
    explicit IdeaDemo(QWidget* parent = nullptr);
};

class TaskDemo final : public GlassPill {
    Q_OBJECT
public:
    explicit TaskDemo(QWidget* parent = nullptr);
};

class ScreenshotDemo final : public GlassPill {
    Q_OBJECT
public:
    explicit ScreenshotDemo(QWidget* parent = nullptr);
};

class RecordingDemo final : public GlassPill {
    Q_OBJECT
public:
    explicit RecordingDemo(QWidget* parent = nullptr);
};

class RequestDemo final : public GlassPill {
    Q_OBJECT
public:
    explicit RequestDemo(QWidget* parent = nullptr);
};

class DictionaryDemo final : public GlassPill {
    Q_OBJECT
public:
    explicit DictionaryDemo(QWidget* parent = nullptr);
};

}  // namespace corvane
