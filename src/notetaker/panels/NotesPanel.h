#pragma once

#include "notetaker/NotesPanelSurface.h"
#include "notetaker/NotetakerController.h"
#include "notetaker/panels/NotesPanelGeometry.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace corvane {

class Defaults;
class LiveNoteControl;
class NotesView;

// The floating window of the live note: 540 wide and 660, 232 or 56 high by the note's state, above
// every other window on every desktop and out of the task bar. Showing it never takes the focus from
// the application in front; a click in it does, so its fields take typing. A press on its glass
// drags it; it keeps its top-left corner across launches. The window manager's close asks to end a
// running note instead, and only hides an idle one.
class NotesPanel final : public QWidget, public NotesPanelSurface {
    Q_OBJECT

public:
    static inline const QString cornerKey = QStringLiteral("NotesPanel.topLeft");

    NotesPanel(LiveNoteControl& control, Defaults& defaults, QWidget* parent = nullptr);
    ~NotesPanel() override;

    // What the controller installs: a panel made on first use, with the application's settings; `made`
    // is handed each panel as it is made (the shell gives it its keys).
    [[nodiscard]] static NotetakerController::NotesPanelFactory factory(Defaults& defaults,
                                                                       std::function<void(NotesPanel&)> made = {});

    void refreshSize() override;
    void orderFront() override;
    void orderOut() override;

    [[nodiscard]] NotesView* view() const { return m_view; }
    // The screens as the geometry sees them, in the system's order, and the primary one's index.
    [[nodiscard]] static QList<NotesPanelGeometry::Screen> screens(int* primary);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyShape();

    QPointer<LiveNoteControl> m_control;
    Defaults& m_defaults;
    NotesView* m_view;
};

}  // namespace corvane
