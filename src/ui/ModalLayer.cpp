/*
 * Draws the centre's current modal as a card over a dimmed backdrop and animates it in and out.
 * One number, the presence, drives the backdrop's dimming and the card's scale and opacity. While
 * it moves, the real card is hidden and a snapshot is painted in its place; settle() drops the
 * snapshot and either brings the card back or hides the layer. A new target starts from the
 * current presence.
 */
#include "ui/ModalLayer.h"

#include "ui/BasicViews.h"
#include "ui/Glass.h"
#include "ui/ModalCenter.h"
#include "ui/Motion.h"
#include "ui/PointerHover.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace corvane {

ModalCard::ModalCard(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(padding, padding, padding, padding);
    m_layout->setSpacing(0);
    // The layout must not set size limits of its own on the card: placeCard() fixes the size.
    m_layout->setSizeConstraint(QLayout::SetNoConstraint);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(Theme::black(0.45));
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 12);
    setGraphicsEffect(shadow);
}

void ModalCard::setContent(QWidget* content)
{
    if (m_content == content)
        return;
    // This only takes the old content out of the layout. It stays a child of the card until the
    // centre deletes it.
    if (m_content)
        m_layout->removeWidget(m_content);
    m_content = content;
    if (content) {
        // Changing a widget's parent hides it, hence the show() below.
        content->setParent(this);
        m_layout->addWidget(content);
        content->show();
    }
}

void ModalCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);
    painter.fillPath(shape, BlurBackground::fill());
    QColor smoke = Theme::smokeGrey();
    smoke.setAlphaF(0.62f);
    painter.fillPath(shape, smoke);
    paintInnerEdge(painter, box, cornerRadius, Theme::white(0.10));
}

void ModalCard::mousePressEvent(QMouseEvent* event)
{
    // An ignored mouse event would go on to the parent, here the layer.
    event->accept();
}

void ModalCard::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

ModalLayer::ModalLayer(ModalCenter* center, QWidget* root)
    : QWidget(root), m_center(center), m_card(new ModalCard(this)), m_animation(new QVariantAnimation(this))
{
    // The modal's content is drawn dark whatever the window's appearance.
    setAppearance(m_card, Appearance::Dark);
    m_animation->setDuration(duration);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_presence = value.toReal();
        update();
    });
    connect(m_animation, &QVariantAnimation::finished, this, &ModalLayer::settle);
    connect(center, &ModalCenter::contentChanged, this, &ModalLayer::contentChanged);
    connect(center, &ModalCenter::widthChanged, this, &ModalLayer::placeCard);
    root->installEventFilter(this);
    // Content that grows or shrinks after appearing (a line shown, a field added) asks its card
    // for a new layout: the card then takes its new height.
    m_card->installEventFilter(this);
    setGeometry(root->rect());
    m_card->hide();
    hide();
    // The centre may already have a modal, whose signal went out before this connection.
    contentChanged();
}

bool ModalLayer::eventFilter(QObject* watched, QEvent* event)
{
    // Returning false lets the card handle the request itself as well.
    if (watched == m_card && event->type() == QEvent::LayoutRequest) {
        placeCard();
        return false;
    }
    if (watched == parent()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            placeCard();
        } else if (event->type() == QEvent::ChildAdded && isVisible()) {
            // A child added later is stacked above its siblings, so the layer has to move up
            // again.
            raise();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ModalLayer::contentChanged()
{
    QWidget* content = m_center ? m_center->content() : nullptr;
    const bool wasShowing = m_card->content() != nullptr;
    if (!content) {
        // Grabbed before the content leaves the card, since the leaving animation has only this
        // picture to draw.
        if (wasShowing && Motion::isEnabled() && isVisible())
            m_snapshot = m_card->grab();
        m_card->setContent(nullptr);
        m_card->hide();
        if (wasShowing)
            animate(0);
        return;
    }
    m_card->setContent(content);
    placeCard();
    raise();
    show();
    m_card->show();
    // The rows under the card are told nothing by Qt: they no longer have the pointer.
    PointerHover::checkSoon();
    // Keys go to the modal, not to the page under it.
    QWidget* focus = content;
    // The first enabled child that takes Tab focus wins; without one the content itself is
    // focused. StrongFocus contains the TabFocus bit and so passes too.
    for (QWidget* child : content->findChildren<QWidget*>())
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled()) {
            focus = child;
            break;
        }
    focus->setFocus(Qt::OtherFocusReason);
    // Content replaced while fully in is swapped without animation. A modal opened while the last
    // one is leaving, say at presence 0.4, runs from 0.4 up to 1.
    if (!wasShowing || m_presence < 1) {
        if (Motion::isEnabled()) {
            m_snapshot = m_card->grab();
            m_card->hide();
        }
        animate(1);
    }
}

void ModalLayer::placeCard()
{
    if (!m_center || !m_card->content())
        return;
    const int width = qRound(m_center->width());
    // Wrapped text needs more height on a narrow card, so the height is derived from the width
    // where the layout supports it.
    const int height = m_card->layout()->hasHeightForWidth() ? m_card->layout()->heightForWidth(width)
                                                             : m_card->layout()->sizeHint().height();
    m_card->setFixedSize(width, height);
    // In the layer's coordinates: a card 420 wide in a layer 1000 wide starts at x = 290.
    m_card->move((this->width() - width) / 2, (this->height() - height) / 2);
}

void ModalLayer::animate(qreal to)
{
    // Stopping midway does not emit finished, so settle() does not run for the abandoned target.
    m_animation->stop();
    if (!Motion::isEnabled()) {
        m_presence = to;
        settle();
        return;
    }
    m_animation->setStartValue(m_presence);
    m_animation->setEndValue(to);
    m_animation->start();
}

void ModalLayer::settle()
{
    m_snapshot = {};
    if (m_presence <= 0) {
        hide();
        // Nor is the one it uncovers under a still pointer.
        PointerHover::checkSoon();
    } else if (m_card->content()) {
        m_card->show();
    }
    update();
}

void ModalLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::black(backdropOpacity * m_presence));
    if (m_snapshot.isNull() || m_presence <= 0)
        return;
    // Grows from 0.97 at presence 0 through 0.985 at 0.5 to full size at 1.
    const qreal scale = enterScale + (1 - enterScale) * m_presence;
    const QRectF card = m_card->geometry();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(m_presence);
    // The two translations make the scaling work about the card's centre instead of the layer's
    // corner. The hidden card keeps its geometry, so it still gives the place.
    painter.translate(card.center());
    painter.scale(scale, scale);
    painter.translate(-card.center());
    painter.drawPixmap(card.topLeft(), m_snapshot);
}

void ModalLayer::mousePressEvent(QMouseEvent* event)
{
    m_pressedOnBackdrop = event->button() == Qt::LeftButton;
    event->accept();
}

// The widget that took the press also gets the release, wherever the pointer is by then. The
// position is therefore tested again, and a drag that ends on the card or outside the layer
// dismisses nothing.
void ModalLayer::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // A click is a press and a release both on the backdrop.
    const bool click = m_pressedOnBackdrop && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
                       && !m_card->geometry().contains(event->position().toPoint());
    m_pressedOnBackdrop = false;
    // While a modal fades out the layer is still visible but the centre is empty, so a click then
    // has nothing to dismiss.
    if (click && m_center && m_center->isShowing())
        m_center->dismiss();
}

}  // namespace corvane
