#pragma once

#include "invocation/PillPanel.h"
#include "invocation/PillPlacement.h"

#include <QWidget>

namespace corvane {

class Defaults;
class ListeningModel;
class PillView;

// The floating window that carries the listening pill over every other application. It never takes
// the keyboard focus, so a press on the pill leaves the focused text field (and every paste) where it
// was. It shows on the screen under the pointer where the user left it, can be dragged by its glass
// while its buttons keep working, snaps home near the bottom centre and remembers where it was left.
class ListeningPanel final : public QWidget, public PillPanel {
    Q_OBJECT

public:
    ListeningPanel(ListeningModel& model, Defaults& defaults, QWidget* parent = nullptr);
    ~ListeningPanel() override;

    void present() override;
    // Hides the window, once whatever is leaving the pill has gone.
    void orderOut() override;

    [[nodiscard]] PillView* pillView() const { return m_view; }
    // Moves the panel's centre to `center`, clamped to `visibleFrame`, and tells the views the room.
    void place(QPointF center, const QRectF& visibleFrame);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handleMouse(QEvent* event);
    void endDrag();
    [[nodiscard]] QPointF centre() const;
    [[nodiscard]] std::optional<QRectF> currentVisibleFrame() const;

    ListeningModel& m_model;
    Defaults& m_defaults;
    PillView* m_view;
    PillDrag m_drag;
    bool m_hidePending = false;
};

}  // namespace corvane
