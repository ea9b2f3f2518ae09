/*
 * Lets the user choose a window or a whole screen by clicking it. run covers each display with a
 * PickerPanel and suspends; the panels hand mouse moves, clicks and Escape back to the picker
 * through callbacks. Moves and clicks both go through hit, which looks up what lies under the
 * pointer, so the highlight and the choice follow the same rules. finish closes the panels and
 * gives the suspended run its result, which is empty when the user cancelled or clicked on
 * nothing.
 */
#include "capture/TargetPicker.h"

#include "platform/ScreenSource.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <unistd.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {

TargetPicker::TargetPicker(ScreenSource& source, QObject* parent) : QObject(parent), m_source(source) {}

TargetPicker::~TargetPicker() = default;

QCoro::Task<std::optional<TargetPicker::Picked>> TargetPicker::run(Kind kind, QString verb)
{
    const QList<ScreenDisplay> displays = m_source.displays();
    // A picker serves one choice at a time: a second run during the first returns at once and
    // leaves the first undisturbed.
    if (m_pending.isWaiting() || displays.isEmpty())
        co_return std::nullopt;  // nothing to click on without a display
    m_kind = kind;
    m_clickedOwnWindow = false;
    // Before any panel is shown, because finish ignores everything while no choice is pending.
    m_pending.begin();
    BackgroundCursor::enable();
    const QPoint mouse = m_source.pointer();
    const QString hint = (kind == Kind::Window ? u"Click the window to "_s : u"Click the screen to "_s) + verb;
    // The callbacks hold a guarded pointer, so a panel event that arrives after the picker is gone
    // does nothing.
    QPointer<TargetPicker> self(this);
    PickerPanel::Actions actions{
        [self] {
            if (self)
                self->refresh();
        },
        [self] {
            if (self)
                self->click();
        },
        [self] {
            if (self)
                self->finish(std::nullopt);
        },
    };
    for (const ScreenDisplay& display : displays) {
        auto* panel = new PickerPanel(m_source, display, hint, actions);
        m_panels.add(panel);
        panel->setCursor(Qt::PointingHandCursor);
        panel->show();
        panel->raise();
        // Only the panel under the pointer asks for the keyboard, so that Escape has one receiver.
        if (display.frame.contains(mouse))
            panel->takeKeyboard();
    }
    // Highlights what already lies under the pointer, without waiting for the mouse to move.
    refresh();
    co_return co_await m_pending.wait();
}

void TargetPicker::finish(std::optional<Picked> picked)
{
    // The first result counts. A click or Escape that comes after it finds nothing waiting.
    if (!m_pending.isWaiting())
        return;
    m_panels.close();
    m_pending.finish(picked);
}

void TargetPicker::click()
{
    // Looked up anew at the click rather than taken from the last highlight, as windows may have
    // moved since.
    std::optional<Picked> picked = hit();
    if (!picked && m_kind == Kind::Window) {
        // The overlays lie over everything and are ours: they are not what the user clicked.
        QList<std::uint32_t> overlays;
        for (const QWidget* panel : m_panels.live())
            overlays.append(std::uint32_t(panel->winId()));
        // A click on one of our own windows also ends without a choice, since pickable skips them;
        // this flag tells it apart from a click on nothing.
        m_clickedOwnWindow = ownWindowAt(m_source.windows(), m_source.pointer(), std::int32_t(getpid()), overlays);
    }
    finish(std::move(picked));
}

QList<QWidget*> TargetPicker::panels() const
{
    return m_panels.live();
}

// Keeps the order of the given list, and hit takes the first match, so that order decides between
// overlapping windows. A window without id, process, layer or bounds is skipped, while a missing
// alpha counts as visible. A 50 × 50 window passes, a 49 × 400 one does not.
QList<TargetPicker::WindowInfo> TargetPicker::pickable(const QList<ScreenWindow>& windows, std::int32_t ownPid)
{
    QList<WindowInfo> list;
    for (const ScreenWindow& window : windows) {
        if (!window.id || !window.pid || *window.pid == ownPid)
            continue;
        if (!window.layer || *window.layer != 0)
            continue;
        if (window.alpha && *window.alpha <= 0)
            continue;
        if (!window.bounds || window.bounds->width() < 50 || window.bounds->height() < 50)
            continue;
        list.append({*window.id, *window.pid, window.owner, window.title, *window.bounds});
    }
    return list;
}

// Looser than pickable: layer, transparency and size play no part, so a small panel of ours counts
// too.
bool TargetPicker::ownWindowAt(const QList<ScreenWindow>& windows, QPointF point, std::int32_t ownPid,
                               const QList<std::uint32_t>& overlays)
{
    return std::any_of(windows.cbegin(), windows.cend(), [&](const ScreenWindow& window) {
        return window.pid && *window.pid == ownPid && !(window.id && overlays.contains(*window.id)) &&
               window.bounds && window.bounds->contains(point);
    });
}

QList<TargetPicker::WindowInfo> TargetPicker::windows(const ScreenSource& source)
{
    if (source.displays().isEmpty())
        return {};
    return pickable(source.windows(), std::int32_t(getpid()));
}

// Highlights are written only on a hit and left alone otherwise, so the caller passes in an empty
// list.
std::optional<TargetPicker::Picked> TargetPicker::hit(QList<QRectF>* highlights) const
{
    const QPointF mouse = m_source.pointer();
    if (m_kind == Kind::Screen) {
        for (const ScreenDisplay& display : m_source.displays()) {
            if (display.frame.contains(mouse.toPoint())) {
                if (highlights)
                    *highlights = {QRectF(display.frame)};
                return Picked{Kind::Screen, display.id, display.name, {}, {}};
            }
        }
        return std::nullopt;
    }
    for (const WindowInfo& window : windows(m_source)) {
        if (window.frame.contains(mouse)) {
            if (highlights)
                *highlights = {window.frame};
            return Picked{Kind::Window, window.id, {}, window.app, window.title};
        }
    }
    return std::nullopt;
}

void TargetPicker::refresh()
{
    QList<QRectF> rects;
    (void)hit(&rects);
    for (QWidget* each : m_panels.live()) {
        auto* panel = qobject_cast<PickerPanel*>(each);
        if (!panel)
            continue;
        // Rectangles are in desktop coordinates, painting in the panel's own. On a panel at (1920,
        // 0) a window at (2000, 100) is drawn at (80, 100). Every panel gets the list, so a window
        // across two displays is marked on both, and an empty list clears the old mark.
        QList<QRectF> local;
        for (const QRectF& rect : rects)
            local.append(rect.translated(-QPointF(panel->geometry().topLeft())));
        panel->setHighlights(std::move(local));
    }
}

PickerPanel::PickerPanel(ScreenSource& source, const ScreenDisplay& display, QString hint, Actions actions)
    : OverlayWindow(source, display), m_hint(std::move(hint)), m_actions(std::move(actions))
{
}

QString PickerPanel::hintText() const
{
    return m_hint + u" · Esc to cancel"_s;
}

void PickerPanel::setHighlights(QList<QRectF> highlights)
{
    // Called on every mouse move, so an unchanged highlight must not cause a repaint.
    if (highlights == m_highlights)
        return;
    m_highlights = std::move(highlights);
    update();
}

void PickerPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawStill(painter, QRectF(rect()));
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent(41, 151, 255);
    for (const QRectF& rect : std::as_const(m_highlights)) {
        QColor fill = accent;
        fill.setAlphaF(0.22f);
        painter.fillRect(rect, fill);
        painter.setPen(QPen(accent, 3));
        painter.setBrush(Qt::NoBrush);
        // Inset by half of the 3-wide pen, so the outline stays inside the rectangle and is not
        // cut off at a screen's edge.
        painter.drawRect(rect.adjusted(1.5, 1.5, -1.5, -1.5));
    }

    const QString text = hintText();
    const QFont font = Theme::systemFont(13, QFont::Medium);
    const QFontMetricsF metrics(font);
    // The text gets a margin of 14 at the sides and 7 above and below. A 200 × 16 text on a
    // 1920-wide panel gives a 228 × 30 capsule at (846, 46), ending at 76.
    const QSizeF textSize(metrics.horizontalAdvance(text), metrics.height());
    // The capsule's bottom lies the text's height plus 60 points below the top.
    const QRectF capsule(width() / 2.0 - textSize.width() / 2 - 14, 60 - 14, textSize.width() + 28,
                         textSize.height() + 14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(12, 12, 12, 230));  // 90 %
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(capsule.topLeft() + QPointF(14, 7), textSize), Qt::AlignLeft | Qt::AlignTop, text);
}

void PickerPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_actions.onClick)
        m_actions.onClick();
    else if (event->button() == Qt::RightButton && m_actions.onCancel)
        m_actions.onCancel();
}

void PickerPanel::mouseMoveEvent(QMouseEvent*)
{
    if (m_actions.onMove)
        m_actions.onMove();
}

void PickerPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_actions.onCancel)
        m_actions.onCancel();
}

}  // namespace corvane
