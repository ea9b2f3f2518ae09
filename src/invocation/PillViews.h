#pragma once

#include "invocation/PillHitRect.h"
#include "invocation/PillRoom.h"
#include "invocation/PillToast.h"
#include "ui/PaintedBackdrop.h"
#include "ui/PillControls.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QVariantAnimation;

namespace corvane {

class ListeningModel;

// Seconds since 1 January 2001 UTC, the time base of the pill's ripples and pulses.
[[nodiscard]] double pillReferenceSeconds(const QDateTime& date);

// Keeps a toast beside the capsule inside the screen: the horizontal shift of a toast of `width`
// from the capsule's centre. Too wide for both sides, the right limit wins.
[[nodiscard]] double screenFitOffset(double width, PillRoom room);

// How the pill's parts come and go: a duration and a curve.
struct PillAnimation {
    int milliseconds;
    QEasingCurve curve;
};

struct PillStyle {
    // Changes of state: 0.3 s on the curve through (0.4, 0) and (0.2, 1).
    [[nodiscard]] static PillAnimation morph();
    // Changes of the toast: ease-out over 0.22 s.
    [[nodiscard]] static PillAnimation toastChange();
};

// Fades a view in or out and scales it about its centre from `smallest` (presence 0) to full size
// (presence 1). The view stays live underneath, so its bars and buttons keep working meanwhile.
class PillPresence final : public QGraphicsEffect {
    Q_OBJECT

public:
    explicit PillPresence(double smallest, QObject* parent = nullptr);
    [[nodiscard]] double presence() const { return m_presence; }
    [[nodiscard]] double smallest() const { return m_smallest; }
    [[nodiscard]] double scale() const { return m_smallest + (1 - m_smallest) * m_presence; }
    void setPresence(double presence);

protected:
    void draw(QPainter* painter) override;

private:
    double m_smallest;
    double m_presence = 1;
};

// The twelve-bar level meter, redrawn every display frame while it is shown.
class Waveform final : public QWidget {
    Q_OBJECT

public:
    // Bar heights that rise fast and fall slowly toward a level-scaled target, tallest in the middle.
    class WaveMotion {
    public:
        static const std::array<double, 12> bulge;
        // One step toward `level` at `time` (pillReferenceSeconds); a stalled frame counts as 50 ms.
        const std::array<double, 12>& advance(double time, float level);
        [[nodiscard]] const std::array<double, 12>& heights() const { return m_heights; }

    private:
        std::array<double, 12> m_heights{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
        std::optional<double> m_lastTime;
    };

    static constexpr int frameInterval = 16;

    Waveform(float level, bool active, QWidget* parent = nullptr);
    // One display frame: the bars take a step toward the level and are redrawn if they moved.
    void nextFrame();
    // A new level from the microphone; while they come regularly, every other frame is drawn on one.
    void setLevel(float level);
    void setActive(bool active);
    [[nodiscard]] bool isActive() const { return m_active; }
    [[nodiscard]] const WaveMotion& motion() const { return m_motion; }
    [[nodiscard]] QColor barColour() const;
    [[nodiscard]] bool isAnimating() const { return m_frames.isActive(); }
    // The clock the frames read; tests and renders pin it.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    [[nodiscard]] QSize sizeHint() const override { return {46, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Bar heights are drawn in steps of 1/32 point, far below what a pixel shows.
    static constexpr double stepsPerPoint = 32;
    [[nodiscard]] LevelBarFrame::Steps steps() const;

    float m_level;
    bool m_active;
    WaveMotion m_motion;
    PaintedBackdrop m_backdrop;  // the glass under the bars: each frame covers its own area with it
    LevelBarFrame m_frame;
    FrameBeat m_frames;
    std::function<QDateTime()> m_clock;
};

// The capsule shown while the microphone is open: mark, elapsed time, waveform, and for a
// hands-free capture the Cancel and Done buttons.
class ListeningCapsule final : public QWidget {
    Q_OBJECT

public:
    ListeningCapsule(ListeningModel& model, bool handsFree, QWidget* parent = nullptr);
    [[nodiscard]] bool isHandsFree() const { return m_handsFree; }
    [[nodiscard]] Waveform* waveform() const { return m_waveform; }
    [[nodiscard]] PillTimer* timer() const { return m_timer; }
    [[nodiscard]] QWidget* glass() const { return m_glass; }
    [[nodiscard]] PillIconButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] PillIconButton* doneButton() const { return m_done; }
    void setClock(std::function<QDateTime()> clock);

Q_SIGNALS:
    // Its natural size changed.
    void resized();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshTimer();

    ListeningModel& m_model;
    bool m_handsFree;
    GlassPill* m_glass;
    PillTimer* m_timer = nullptr;
    Waveform* m_waveform;
    PillIconButton* m_cancel = nullptr;
    PillIconButton* m_done = nullptr;
    QTimer m_seconds;
    std::function<QDateTime()> m_clock;
};

// The capsule shown while a result is produced: mark, three pulsing dots and a travelling arc.
class ProcessingCapsule final : public GlassPill {
    Q_OBJECT

public:
    static const QColor accent;
    explicit ProcessingCapsule(QWidget* parent = nullptr);
    // Opacity and scale of dot i at `time` (pillReferenceSeconds).
    [[nodiscard]] static double dotPhase(double time, int dot);
    [[nodiscard]] bool isAnimating() const { return m_frames.isActive(); }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    [[nodiscard]] double now() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The glass and the mark do not move: drawn once, then copied each frame.
    const QImage& stillLayer(qreal ratio);
    // The travelling arc on the border at `time`. The border's pixels and their angles about the
    // centre are found once; a frame only colours them.
    const QImage& border(double time, qreal ratio);

    struct BorderPixel {
        int index;        // in the border image
        float coverage;   // of the 1.2-point stroke
        float turn;       // clockwise from the right, in turns
    };

    QWidget* m_markSpot;
    QWidget* m_mark;
    QTimer m_frames;
    std::function<QDateTime()> m_clock;
    QImage m_still;
    QImage m_border;
    std::vector<BorderPixel> m_borderPixels;
};

// A message capsule with an optional button, round which a countdown ring may drain.
class ToastView final : public QWidget {
    Q_OBJECT

public:
    ToastView(const PillToast& toast, std::function<void()> action, QWidget* parent = nullptr);
    // The widest a toast grows, 8 inside the pill's 520-wide frame: a longer message goes on to more
    // lines rather than past the frame's edges, where it would be cut.
    static constexpr int widest = 504;
    // A capsule at one line's height; a taller toast keeps these corners.
    static constexpr qreal cornerRadius = 22;
    [[nodiscard]] const PillToast& toast() const { return m_toast; }
    [[nodiscard]] QAbstractButton* button() const { return m_button; }
    [[nodiscard]] QLabel* message() const { return m_message; }
    // The ring's share left, 1 (full) to 0 (empty).
    [[nodiscard]] double remaining() const { return m_remaining; }
    [[nodiscard]] QVariantAnimation* countdown() const { return m_countdown; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    PillToast m_toast;
    QLabel* m_message;
    QAbstractButton* m_button = nullptr;
    QVariantAnimation* m_countdown = nullptr;
    double m_remaining = 1.0;
};

// The pill's root view: the capsule of the model's state at the centre of a 520 x 220 area, the
// toast 8 above or below it (or, while idle, the toast alone at the centre). It publishes the
// regions that take presses to the model after every layout.
class PillView final : public QWidget {
    Q_OBJECT

public:
    explicit PillView(ListeningModel& model, QWidget* parent = nullptr);
    [[nodiscard]] QWidget* pill() const { return m_pill; }
    [[nodiscard]] ToastView* sideToast() const { return m_sideToast; }
    // The toast currently shown, at the side or as the pill itself.
    [[nodiscard]] ToastView* toastView() const;
    // Pins the clock of the animated parts (renders, tests, the bench).
    void setClock(std::function<QDateTime()> clock);
    // The outline of every glass shape drawn, for a window that can't be see-through.
    [[nodiscard]] QRegion glassShape() const;

    // The window came on screen: what it shows enters as a state change does.
    void enterAll();
    // Whether parts fade and scale in and out; a window that can't be see-through shows them at once.
    void setAnimated(bool animated) { m_animated = animated; }
    // Whether some part is still coming or going.
    [[nodiscard]] bool isTransitioning() const;
    // Parts on their way out: no longer laid out, no longer taking presses.
    [[nodiscard]] QList<QWidget*> leaving() const;
    // The animation moving `part` in or out, while there is one.
    [[nodiscard]] static QVariantAnimation* presenceAnimation(const QWidget* part);

Q_SIGNALS:
    void laidOut();
    // The last part that was coming or going has arrived or gone.
    void settled();

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildPill(const PillAnimation& animation);
    void rebuildToast(const PillAnimation& animation);
    void enter(QWidget* part, double smallest, const PillAnimation& animation);
    void leave(QWidget* part, double smallest, const PillAnimation& animation);
    void animatePresence(QWidget* part, double smallest, double to, const PillAnimation& animation);
    void partArrived(QWidget* part, double presence);
    void settleAll();
    void relayout();
    void publishHitRects();
    void applyClock();

    ListeningModel& m_model;
    QPointer<QWidget> m_pill;
    QPointer<ToastView> m_sideToast;
    QList<QPointer<QWidget>> m_leaving;
    bool m_animated = true;
    std::function<QDateTime()> m_clock;
};

}  // namespace corvane
