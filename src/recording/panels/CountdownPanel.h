#pragma once

#include "recording/panels/FloatingPanel.h"

#include <QWidget>

class QVariantAnimation;

namespace corvane {

class RecordingController;

// The card counting down to a recording: the number, which fades and slides in as it changes, over
// "Recording starts · Esc to cancel". 260 × 190 of glass with 10 around it.
class CountdownView final : public QWidget {
    Q_OBJECT

public:
    explicit CountdownView(RecordingController& controller, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {280, 210}; }
    // The number shown; empty outside a countdown.
    [[nodiscard]] const QString& number() const { return m_number; }
    [[nodiscard]] QRect cardRect() const { return {10, 10, 260, 190}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    RecordingController& m_controller;
    QString m_number;
    QString m_previous;
    QVariantAnimation* m_change;
};

// The countdown's window: above the overlays, clicks pass through it.
class CountdownPanel final : public FloatingPanel {
    Q_OBJECT

public:
    explicit CountdownPanel(RecordingController& controller);
    [[nodiscard]] CountdownView* countdown() const { return static_cast<CountdownView*>(view()); }
    // Centred on that frame (a screen's full frame).
    void presentOn(const QRectF& screenFrame);
};

// The dashed outline around a recorded area; it never takes a click.
class AreaOutlinePanel final : public FloatingPanel {
    Q_OBJECT

public:
    AreaOutlinePanel();
    // frame: the area grown by 3 on every side.
    void showAround(const QRect& frame);
};

}  // namespace corvane
