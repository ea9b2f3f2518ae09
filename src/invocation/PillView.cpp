// The whole pill: the capsule or toast for the model's state, a toast beside it, and their comings and goings.
#include "invocation/PillViews.h"

#include "invocation/ListeningModel.h"
#include "invocation/PillViewSupport.h"
#include "ui/Motion.h"

#include <QLayout>
#include <QPainterPath>
#include <QRegion>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace corvane {
using namespace pill_views;

namespace {

constexpr int toastSpacing = 8;
// The pill comes and goes from 0.9 of its size, a toast beside it from 0.96.
constexpr double pillSmallest = 0.9;
constexpr double sideToastSmallest = 0.96;
const char* const presenceName = "pillPresence";

// Lays out a subtree now, parents first, so its regions can be measured before it is shown.
void activateLayouts(QWidget* widget)
{
    if (QLayout* layout = widget->layout())
        layout->setGeometry(widget->rect());
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        activateLayouts(child);
}

void appendHitRect(QList<PillHitRect>& rects, const QWidget* root, const QWidget* widget, PillHitRect::Kind kind)
{
    if (!widget || widget->isHidden())
        return;
    rects.append({kind, QRectF(QRect(widget->mapTo(root, QPoint(0, 0)), widget->size()))});
}

}  // namespace

// Builds the parts for the model's present state and rebuilds them when it signals a change. Parts
// are children of the view, placed by hand in relayout(), which each handler runs last so that
// geometry, press regions and the panel's mask follow the change.
PillView::PillView(ListeningModel& model, QWidget* parent) : QWidget(parent), m_model(model), m_clock(systemNow)
{
    setFixedSize(520, 220);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&model, &ListeningModel::stateChanged, this, [this] {
        // Both parts are rebuilt because a toast changes place with the state: beside a capsule it
        // is m_sideToast, while idle it is m_pill.
        rebuildPill(PillStyle::morph());
        rebuildToast(PillStyle::morph());
        relayout();
    });
    connect(&model, &ListeningModel::toastChanged, this, [this] {
        // While idle the toast is the pill.
        if (m_model.state() == PillState::idle())
            rebuildPill(PillStyle::toastChange());
        rebuildToast(PillStyle::toastChange());
        relayout();
    });
    connect(&model, &ListeningModel::toastBelowChanged, this, &PillView::relayout);
    connect(&model, &ListeningModel::roomChanged, this, &PillView::relayout);
    rebuildPill(PillStyle::morph());
    rebuildToast(PillStyle::morph());
    relayout();
}

// The toast now on show, wherever it sits: beside a capsule or, while idle, as the pill itself;
// null without one. One that is fading out isn't returned.
ToastView* PillView::toastView() const
{
    if (m_sideToast)
        return m_sideToast;
    return qobject_cast<ToastView*>(m_pill.data());
}

void PillView::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    applyClock();
}

void PillView::applyClock()
{
    if (auto* listening = qobject_cast<ListeningCapsule*>(m_pill.data()))
        listening->setClock(m_clock);
    else if (auto* processing = qobject_cast<ProcessingCapsule*>(m_pill.data()))
        processing->setClock(m_clock);
}

// Swaps the pill for a new widget that fits the model's state, sending the old one off through
// leave() and bringing the new one in through enter(). While idle without a toast, m_pill stays
// null.
void PillView::rebuildPill(const PillAnimation& animation)
{
    const PillState state = m_model.state();
    // An idle pill that already shows this very toast keeps it.
    if (state == PillState::idle()) {
        auto* current = qobject_cast<ToastView*>(m_pill.data());
        if (current && m_model.toast() && current->toast() == *m_model.toast())
            return;
    }
    // Cleared before leave(), which may delete the widget at once; from here on layout and press
    // regions no longer see it.
    leave(std::exchange(m_pill, nullptr), pillSmallest, animation);
    switch (state.kind()) {
    case PillState::Kind::Listening:
        m_pill = new ListeningCapsule(m_model, state.isHandsFree(), this);
        break;
    case PillState::Kind::Processing:
        m_pill = new ProcessingCapsule(this);
        break;
    case PillState::Kind::Idle:
        if (m_model.toast())
            m_pill = new ToastView(*m_model.toast(), m_model.onToastAction(), this);
        break;
    }
    applyClock();
    if (auto* listening = qobject_cast<ListeningCapsule*>(m_pill.data()))
        connect(listening, &ListeningCapsule::resized, this, &PillView::relayout);
    if (m_pill) {
        m_pill->show();
        enter(m_pill, pillSmallest, animation);
    }
}

void PillView::rebuildToast(const PillAnimation& animation)
{
    const auto& toast = m_model.toast();
    // While idle rebuildPill() shows the toast, so wanting one here too would show it twice.
    const bool wanted = toast && m_model.state() != PillState::idle();
    // An equal toast (same id) keeps its view, and with it its ring.
    if (wanted && m_sideToast && m_sideToast->toast() == *toast)
        return;
    leave(std::exchange(m_sideToast, nullptr), sideToastSmallest, animation);
    if (wanted) {
        m_sideToast = new ToastView(*toast, m_model.onToastAction(), this);
        m_sideToast->show();
        enter(m_sideToast, sideToastSmallest, animation);
    }
}

void PillView::enter(QWidget* part, double smallest, const PillAnimation& animation)
{
    if (Motion::isEnabled() && m_animated && isVisible())
        animatePresence(part, smallest, 1, animation);
}

// Takes over the part: without motion it is deleted here, otherwise it stays in m_leaving until
// partArrived() or settleAll() disposes of it. Null is accepted, so callers needn't check whether
// there was a part before.
void PillView::leave(QWidget* part, double smallest, const PillAnimation& animation)
{
    if (!part)
        return;
    if (!Motion::isEnabled() || !m_animated || !isVisible()) {
        delete part;
        return;
    }
    // Out of the layout and out of reach, drawn until it has faded.
    part->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_leaving.append(part);
    animatePresence(part, smallest, 0, animation);
}

void PillView::enterAll()
{
    for (QWidget* part : {static_cast<QWidget*>(m_pill.data()), static_cast<QWidget*>(m_sideToast.data())}) {
        if (!part)
            continue;
        // animatePresence() starts from the effect's present value, so a part caught halfway is
        // put back to 0 to come in from the start.
        if (auto* effect = qobject_cast<PillPresence*>(part->graphicsEffect()))
            effect->setPresence(0);
        enter(part, part == m_pill ? pillSmallest : sideToastSmallest, PillStyle::morph());
    }
}

QVariantAnimation* PillView::presenceAnimation(const QWidget* part)
{
    if (!part)
        return nullptr;
    // A finished animation lingers until the event loop deletes it, so only a running one counts.
    for (auto* animation : part->findChildren<QVariantAnimation*>(QLatin1String(presenceName), Qt::FindDirectChildrenOnly))
        if (animation->state() == QAbstractAnimation::Running)
            return animation;
    return nullptr;
}

bool PillView::isTransitioning() const
{
    if (presenceAnimation(m_pill) || presenceAnimation(m_sideToast))
        return true;
    return std::any_of(m_leaving.begin(), m_leaving.end(), [](const QPointer<QWidget>& part) { return !part.isNull(); });
}

QList<QWidget*> PillView::leaving() const
{
    QList<QWidget*> parts;
    for (const auto& part : m_leaving)
        if (part)
            parts.append(part);
    return parts;
}

// Moves a part's presence towards 0 (gone) or 1 (fully there) through its PillPresence effect. At
// most one animation runs on a part: an earlier one is stopped and the value it had reached
// becomes the new start.
void PillView::animatePresence(QWidget* part, double smallest, double to, const PillAnimation& animation)
{
    auto* effect = qobject_cast<PillPresence*>(part->graphicsEffect());
    // A part that is already moving turns round from where it is.
    const double from = effect ? effect->presence() : 1 - to;
    if (QVariantAnimation* running = presenceAnimation(part)) {
        // Disconnected first, so the old run can't report an arrival it never made.
        running->disconnect();
        running->stop();
    }
    if (!effect) {
        effect = new PillPresence(smallest, part);
        part->setGraphicsEffect(effect);
    }
    effect->setPresence(from);
    auto* presence = new QVariantAnimation(part);
    presence->setObjectName(QLatin1String(presenceName));
    presence->setStartValue(from);
    presence->setEndValue(to);
    // The time shrinks with the distance: with 200 ms for the whole way, turning back at 0.4
    // towards 0 takes 80 ms.
    presence->setDuration(qRound(animation.milliseconds * std::abs(to - from)));
    presence->setEasingCurve(animation.curve);
    connect(presence, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& value) {
        effect->setPresence(value.toDouble());
    });
    connect(presence, &QAbstractAnimation::finished, this, [this, part, to] { partArrived(part, to); });
    presence->start(QAbstractAnimation::DeleteWhenStopped);
}

void PillView::partArrived(QWidget* part, double presence)
{
    if (presence <= 0) {
        m_leaving.removeAll(part);
        part->hide();
        // The finished animation that led here is a child of the part, so the part can't be
        // deleted on the spot.
        part->deleteLater();
    } else {
        // At rest the part paints straight into the window again.
        part->setGraphicsEffect(nullptr);
    }
    // Only the last arrival reports; the panel uses it to carry out a hide it had put off.
    if (!isTransitioning())
        Q_EMIT settled();
}

void PillView::settleAll()
{
    // Asked before the cleanup, after which nothing would be moving and settled would be lost.
    const bool moving = isTransitioning();
    for (const auto& part : std::exchange(m_leaving, {}))
        delete part.data();
    for (QWidget* part : {static_cast<QWidget*>(m_pill.data()), static_cast<QWidget*>(m_sideToast.data())}) {
        if (!part)
            continue;
        if (QVariantAnimation* running = presenceAnimation(part)) {
            running->disconnect();
            running->stop();
        }
        part->setGraphicsEffect(nullptr);
    }
    if (moving)
        Q_EMIT settled();
}

void PillView::hideEvent(QHideEvent* event)
{
    // Nothing moves off screen.
    settleAll();
    QWidget::hideEvent(event);
}

// Puts the pill at the view's centre and the side toast above or below it, then publishes the
// press regions and emits laidOut. The order matters: the toast is placed from the pill's
// rectangle, and the regions and the panel's mask read the geometry set here.
void PillView::relayout()
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    QRect pillRect;
    if (m_pill) {
        const QSize size = m_pill->sizeHint();
        pillRect = QRect(QPoint(qRound(centre.x() - size.width() / 2.0), qRound(centre.y() - size.height() / 2.0)), size);
        m_pill->setGeometry(pillRect);
        // publishHitRects() measures the buttons below, so their places must be final now and not
        // at the next turn of the event loop.
        activateLayouts(m_pill);
    }
    if (m_sideToast) {
        const QSize size = m_sideToast->sizeHint();
        const double dx = screenFitOffset(size.width(), m_model.room());
        // Around the pill's edges; without a pill, around the centre line.
        const int top = m_pill ? pillRect.top() : qRound(centre.y());
        // QRect::bottom() is the last row inside, hence the 1. For a pill 44 high the edges are 88
        // and 132, so a toast 40 high starts at 40 when above it and at 140 when below.
        const int bottom = m_pill ? pillRect.bottom() + 1 : qRound(centre.y());
        const int y = m_model.toastBelow() ? bottom + toastSpacing : top - toastSpacing - size.height();
        m_sideToast->setGeometry(qRound(centre.x() + dx - size.width() / 2.0), y, size.width(), size.height());
        activateLayouts(m_sideToast);
    }
    publishHitRects();
    Q_EMIT laidOut();
}

// The outline of the parts on show in whole pixels, for cutting the window to it; empty when there
// are none. Leaving parts aren't counted.
QRegion PillView::glassShape() const
{
    QRegion shape;
    auto addCapsule = [&](const QWidget* widget, int inset) {
        if (!widget || widget->isHidden())
            return;
        const QRectF box = QRectF(QRect(widget->mapTo(this, QPoint(0, 0)), widget->size())).adjusted(inset, inset, -inset, -inset);
        QPainterPath path;
        // Half the height rounds the ends fully; a toast's radius is capped, so a tall one gets
        // rounded corners instead.
        const qreal radius = qobject_cast<const ToastView*>(widget) ? std::min(box.height() / 2, ToastView::cornerRadius)
                                                                     : box.height() / 2;
        path.addRoundedRect(box, radius, radius);
        shape += QRegion(path.toFillPolygon().toPolygon());
    };
    if (auto* listening = qobject_cast<ListeningCapsule*>(m_pill.data()))
        addCapsule(listening->glass(), 0);
    else
        addCapsule(m_pill, 0);
    addCapsule(m_sideToast, 0);
    return shape;
}

// Tells the model which regions take presses, from top to bottom as they stand on screen.
// ListeningPanel passes them to PillDrag::press(), so glass that is left out here can't be
// dragged.
void PillView::publishHitRects()
{
    QList<PillHitRect> rects;
    auto addToast = [&](ToastView* toast) {
        if (!toast)
            return;
        appendHitRect(rects, this, toast, PillHitRect::Kind::Surface);
        appendHitRect(rects, this, toast->button(), PillHitRect::Kind::Control);
    };
    if (!m_model.toastBelow())
        addToast(m_sideToast);
    if (auto* listening = qobject_cast<ListeningCapsule*>(m_pill.data())) {
        appendHitRect(rects, this, listening, PillHitRect::Kind::Surface);
        appendHitRect(rects, this, listening->cancelButton(), PillHitRect::Kind::Control);
        appendHitRect(rects, this, listening->doneButton(), PillHitRect::Kind::Control);
    } else if (auto* toast = qobject_cast<ToastView*>(m_pill.data())) {
        addToast(toast);
    } else if (m_pill) {
        appendHitRect(rects, this, m_pill, PillHitRect::Kind::Surface);
    }
    if (m_model.toastBelow())
        addToast(m_sideToast);
    if (rects != m_model.hitRects())
        m_model.setHitRects(std::move(rects));
}

// The view has no layout of its own, so it has to place its parts again itself when a child's size
// hint changes.
bool PillView::event(QEvent* event)
{
    // A child grew or shrank (the elapsed time gained a digit, a timer label appeared).
    if (event->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::event(event);
}

}  // namespace corvane
