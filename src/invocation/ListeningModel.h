#pragma once

#include "invocation/PillHitRect.h"
#include "invocation/PillRoom.h"
#include "invocation/PillState.h"
#include "invocation/PillToast.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

namespace corvane {

// The state behind the floating listening pill: what it shows, the live input level, the button
// actions and the geometry its panel and views share. The invocation lifecycle writes the state,
// level and toasts; the panel writes the geometry; the views read everything. One instance lives
// from the coordinator's construction to the end of the process. Main thread only; no timers, no I/O
// (toast lifetimes belong to whoever shows the toast).
//
// Every observed member signals only on a real change: the pill redraws and animates on each signal.
class ListeningModel final : public QObject {
    Q_OBJECT

public:
    using Action = std::function<void()>;

    explicit ListeningModel(QObject* parent = nullptr);

    [[nodiscard]] PillState state() const { return m_state; }
    void setState(PillState state);

    // Bright waveform once the microphone has heard something; dimmed before.
    [[nodiscard]] bool micActive() const { return m_micActive; }
    void setMicActive(bool active);

    // 0 (silence) to 1 (loud speech); values outside are clamped and NaN counts as silence.
    [[nodiscard]] float level() const { return m_level; }
    void setLevel(float level);

    [[nodiscard]] const std::optional<PillToast>& toast() const { return m_toast; }
    void setToast(std::optional<PillToast> toast);

    // Origin of the elapsed-time label; none: no label.
    [[nodiscard]] const std::optional<QDateTime>& startedAt() const { return m_startedAt; }
    void setStartedAt(std::optional<QDateTime> startedAt);

    // The Cancel and Done buttons of the hands-free capsule and a toast's button. They start as
    // doing nothing; setting one always notifies, since actions cannot be compared.
    [[nodiscard]] const Action& onCancel() const { return m_onCancel; }
    void setOnCancel(Action action);
    [[nodiscard]] const Action& onConfirm() const { return m_onConfirm; }
    void setOnConfirm(Action action);
    [[nodiscard]] const Action& onToastAction() const { return m_onToastAction; }
    void setOnToastAction(Action action);

    [[nodiscard]] bool isDragging() const { return m_isDragging; }
    void setDragging(bool dragging);

    // A toast goes below the capsule when the pill sits near the top of the screen.
    [[nodiscard]] bool toastBelow() const { return m_toastBelow; }
    void setToastBelow(bool below);

    [[nodiscard]] PillRoom room() const { return m_room; }
    void setRoom(PillRoom room);

    // Read on demand when a mouse button goes down; writing it never notifies, so the views can
    // republish on every layout without feeding back into another redraw.
    [[nodiscard]] const QList<PillHitRect>& hitRects() const { return m_hitRects; }
    void setHitRects(QList<PillHitRect> rects) { m_hitRects = std::move(rects); }

    // Listening stopped: the level and the microphone flag fall back; the state, the toast, the start
    // time, the actions and the geometry stay.
    void reset();

Q_SIGNALS:
    void stateChanged();
    void micActiveChanged();
    void levelChanged();
    void toastChanged();
    void startedAtChanged();
    void onCancelChanged();
    void onConfirmChanged();
    void onToastActionChanged();
    void isDraggingChanged();
    void toastBelowChanged();
    void roomChanged();

private:
    PillState m_state = PillState::idle();
    bool m_micActive = false;
    float m_level = 0.0f;
    std::optional<PillToast> m_toast;
    std::optional<QDateTime> m_startedAt;
    Action m_onCancel;
    Action m_onConfirm;
    Action m_onToastAction;
    bool m_isDragging = false;
    bool m_toastBelow = false;
    PillRoom m_room;
    QList<PillHitRect> m_hitRects;
};

}  // namespace corvane
