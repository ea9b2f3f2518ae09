#include "notetaker/panels/NotesPanel.h"

#include "foundation/Defaults.h"
#include "notetaker/LiveNoteControl.h"
#include "notetaker/panels/NotesView.h"
#include "platform/FloatingWindow.h"
#include "platform/ScreenSharePrivacy.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace corvane {

NotesPanel::NotesPanel(LiveNoteControl& control, Defaults& defaults, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint),
      m_control(&control),
      m_defaults(defaults),
      m_view(new NotesView(control, [this] { refreshSize(); }, this))
{
    setObjectName(QStringLiteral("notesPanel"));
    setWindowTitle(QStringLiteral("Notes"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(int(NotesPanelGeometry::width), int(NotesPanelGeometry::expandedHeight));
    // Left out of our own screen captures while the privacy setting asks for it.
    ScreenSharePrivacy::apply(this);
    create();
    connect(m_view, &NotesView::shapeChanged, this, &NotesPanel::applyShape);
}

NotesPanel::~NotesPanel() = default;

NotetakerController::NotesPanelFactory NotesPanel::factory(Defaults& defaults, std::function<void(NotesPanel&)> made)
{
    return [&defaults, made = std::move(made)](NotetakerController& controller) -> std::unique_ptr<NotesPanelSurface> {
        auto panel = std::make_unique<NotesPanel>(controller, defaults);
        if (made)
            made(*panel);
        return panel;
    };
}

QList<NotesPanelGeometry::Screen> NotesPanel::screens(int* primary)
{
    QList<NotesPanelGeometry::Screen> result;
    const QList<QScreen*> all = QGuiApplication::screens();
    *primary = int(all.indexOf(QGuiApplication::primaryScreen()));
    for (QScreen* screen : all)
        result.append({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    return result;
}

void NotesPanel::refreshSize()
{
    const qreal height = NotesPanelGeometry::height(!m_control.isNull(), m_control && m_control->panelExpanded(),
                                                    m_control && m_control->isConfirming());
    int primary = -1;
    const QList<NotesPanelGeometry::Screen> all = screens(&primary);
    QPointF corner;
    // The window's own corner, never the frame's: a window manager may frame the panel all the same,
    // and a frame's corner given back as the window's would move the panel by the frame at each resize.
    if (isVisible()) {
        corner = geometry().topLeft();
    } else {
        const std::optional<QVariant> stored = m_defaults.value(cornerKey);
        const std::optional<QString> text =
            stored && stored->typeId() == QMetaType::QString ? std::optional(stored->toString()) : std::nullopt;
        corner = NotesPanelGeometry::savedCorner(text, all, primary);
    }
    setGeometry(NotesPanelGeometry::frame(corner, height, all, primary).toRect());
}

void NotesPanel::orderFront()
{
    if (!isVisible()) {
        FloatingWindow::keepOnEveryDesktop(*this);
        applyShape();
        show();
    }
    raise();
}

void NotesPanel::orderOut()
{
    hide();
}

void NotesPanel::closeEvent(QCloseEvent* event)
{
    // A running note is not closed by the window manager: the End card asks first. The application's
    // own quit closes its windows with events of its own, and must not be refused: the note ends on the
    // way out.
    if (event->spontaneous() && m_control && m_control->state() != LiveNoteControl::State::Idle) {
        m_control->setConfirmingEnd(true);
        event->ignore();
        return;
    }
    event->accept();
}

void NotesPanel::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Every move counts, the user's drags and the panel's own resizing alike.
    m_defaults.set(cornerKey, NotesPanelGeometry::writeCorner(QPointF(geometry().topLeft())));
}

void NotesPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_view->setGeometry(rect());
    applyShape();
}

void NotesPanel::applyShape()
{
    // Without a compositor nothing is see-through: the window is cut to its glass.
    if (FloatingWindow::compositorRunning()) {
        clearMask();
        return;
    }
    setMask(m_view->shape());
}

}  // namespace corvane
