#pragma once

#include "recording/panels/FloatingPanel.h"
#include "ui/SelectionControls.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;

namespace corvane {

class GlassPill;
class PillControls;
class PillDivider;
class PillTimer;
class RecordingController;

// The pill of a running recording: the mark, the clock and a status line or the controls, with the
// delete or restart confirmation below it. 340 × 232; everything follows the controller's state.
class RecordingControls final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize fittingSize{340, 232};
    static constexpr int cardTop = 6 + 64;

    explicit RecordingControls(RecordingController& controller, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return fittingSize; }

    [[nodiscard]] GlassPill* pill() const { return m_pill; }
    [[nodiscard]] PillTimer* clock() const { return m_clock; }
    [[nodiscard]] QLabel* status() const { return m_status; }
    [[nodiscard]] PillControls* controls() const { return m_controls; }
    // The confirmation shown, if any.
    [[nodiscard]] ConfirmationCard* card() const { return m_card; }
    [[nodiscard]] QString cardTitle() const { return m_cardTitle; }
    // The drawn parts, in the view's coordinates.
    [[nodiscard]] QRegion drawnShape() const;

Q_SIGNALS:
    void shapeChanged();

private:
    void refresh();
    void refreshCard();
    void tick();
    void layOut();

    RecordingController& m_controller;
    GlassPill* m_pill;
    PillTimer* m_clock;
    PillDivider* m_divider;
    QLabel* m_status;
    PillControls* m_controls;
    QPointer<ConfirmationCard> m_card;
    QString m_cardTitle;
    QTimer* m_tick;
};

// The controls' window: 8 below the top of the visible frame, dragged by its pill.
class RecordingControlsPanel final : public FloatingPanel {
    Q_OBJECT

public:
    explicit RecordingControlsPanel(RecordingController& controller);
    [[nodiscard]] RecordingControls* controls() const { return static_cast<RecordingControls*>(view()); }
    void presentAtHome();
};

}  // namespace corvane
