/*
 * Runs a drag selection across all displays. run() opens one panel per display and then waits on
 * the pending result. Each panel tracks its own drag in local coordinates and reports a rectangle
 * or a cancel through its callback. That callback leads to finish(), which closes every panel and
 * completes the wait, so the first panel to report ends the selection for all of them.
 */
#include "capture/AreaSelection.h"

#include "platform/ScreenSource.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {

AreaSelection::AreaSelection(ScreenSource& source, QObject* parent) : QObject(parent), m_source(source) {}

AreaSelection::~AreaSelection() = default;

QCoro::Task<std::optional<AreaSelection::Selection>> AreaSelection::run()
{
    const QList<ScreenDisplay> displays = m_source.displays();
    // A second run() during a selection returns here and leaves the waiting one and its panels
    // untouched.
    if (m_pending.isWaiting() || displays.isEmpty())
        co_return std::nullopt;  // nothing to drag on without a display
    m_pending.begin();
    BackgroundCursor::enable();
    const QPoint mouse = m_source.pointer();
    // The panels' callbacks hold a guarded pointer, so a report that comes after this object is
    // destroyed does nothing.
    QPointer<AreaSelection> self(this);
    for (const ScreenDisplay& display : displays) {
        auto* panel = new SelectionPanel(m_source, display, [self](std::optional<Selection> selection) {
            if (self)
                self->finish(selection);
        });
        m_panels.add(panel);
        panel->setCursor(Qt::CrossCursor);
        panel->show();
        panel->raise();
        // The panel under the pointer takes the keyboard, so that Escape reaches its
        // keyPressEvent().
        if (display.frame.contains(mouse))
            panel->takeKeyboard();
    }
    co_return co_await m_pending.wait();
}

void AreaSelection::finish(std::optional<Selection> selection)
{
    // The panels are closed before the result is handed on, so whoever awaits run() does not
    // continue ahead of that call.
    m_panels.close();
    m_pending.finish(selection);
}

QList<QWidget*> AreaSelection::panels() const
{
    return m_panels.live();
}

SelectionPanel::SelectionPanel(ScreenSource& source, const ScreenDisplay& display, Finish onFinish)
    : OverlayWindow(source, display), m_displayID(display.id), m_onFinish(std::move(onFinish))
{
}

QRectF SelectionPanel::hole() const
{
    if (!m_start || !m_current)
        return {};
    // Normalizing allows a drag in any direction: from (100, 80) to (40, 20) gives 60 × 60 at (40,
    // 20). The clip matters because a drag can go on past the panel's edge.
    return QRectF(*m_start, *m_current).normalized().intersected(QRectF(rect()));
}

void SelectionPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The order makes the hole: the still, the dimming over all of it, then the still once more
    // inside the dragged area.
    drawStill(painter, QRectF(rect()));
    painter.fillRect(rect(), QColor(0, 0, 0, 64));  // 25 % black: the whole screen dimmed
    if (!m_start || !m_current)
        return;
    const QRectF area = hole();
    drawStill(painter, area);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-point inset keeps the 1-wide outline inside the hole instead of straddling its
    // edge.
    painter.drawRect(area.adjusted(0.5, 0.5, -0.5, -0.5));

    const QRectF box = sizeLabelBox();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 179));  // 70 %
    painter.drawRoundedRect(box, 4, 4);
    painter.setFont(Theme::systemFont(11, QFont::Medium));
    painter.setPen(Qt::white);
    painter.drawText(box.adjusted(5, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, sizeText());
}

QString SelectionPanel::sizeText() const
{
    const QRectF area = hole();
    return u"%1 × %2"_s.arg(int(area.width())).arg(int(area.height()));
}

QRectF SelectionPanel::sizeLabelBox() const
{
    if (!m_start || !m_current)
        return {};
    const QFontMetricsF metrics(Theme::systemFont(11, QFont::Medium));
    const QSizeF text(metrics.horizontalAdvance(sizeText()), metrics.height());
    // The extra 10 and 4 are margins of 5 and 2 on each side, matching the text offset in
    // paintEvent().
    QRectF box(m_current->x() + 12, m_current->y() + 14, text.width() + 10, text.height() + 4);
    // On a panel 1000 wide with the pointer at x 980, a box 60 wide would end at 1052, so it moves
    // to the left side and starts at 908.
    if (box.right() > width())
        box.moveLeft(m_current->x() - box.width() - 12);
    if (box.bottom() > height())
        box.moveTop(m_current->y() - 14 - box.height());
    return box;
}

void SelectionPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        m_onFinish(std::nullopt);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Start and current point are set together here and cleared together on release, so a drag has
    // either both or neither.
    m_start = m_current = event->position();
    update();
}

void SelectionPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_start)
        return;
    m_current = event->position();
    update();
}

void SelectionPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_start)
        return;
    m_current = event->position();
    // Edges round outwards: a drag from x 10.4 to 14.2 covers 10 to 15, a width of 5. The minimum
    // size is checked after this rounding.
    const QRect selected = hole().toAlignedRect();  // grown to whole points
    if (selected.width() >= 4 && selected.height() >= 4) {
        m_onFinish(AreaSelection::Selection{m_displayID, selected});
        return;
    }
    // A click or a tiny drag does not end the selection: the panel returns to fully dimmed and the
    // user can drag again.
    m_start.reset();
    m_current.reset();
    update();
}

void SelectionPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        m_onFinish(std::nullopt);
}

}  // namespace corvane
