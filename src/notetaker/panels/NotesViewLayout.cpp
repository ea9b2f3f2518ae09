// Where the pieces of the notes panel's view stand, the shape they draw, and moving the window by
// its glass.
#include "notetaker/panels/NotesView.h"

#include "ui/BasicViews.h"
#include "ui/PillControls.h"
#include "ui/SelectionControls.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QWindow>

namespace corvane {

void NotesView::relayout()
{
    const bool expanded = !m_control || m_control->panelExpanded();
    m_pill->adjustSize();
    const QSize pillSize = m_pill->sizeHint();
    // The pill's glass sits one pixel inside its widget.
    m_pill->setGeometry((width() - pillSize.width()) / 2, stackInset - 1, pillSize.width(), pillSize.height());
    const int panelTop = stackInset + 44 + panelGap;
    m_panel->setGeometry(stackInset, panelTop, width() - 2 * stackInset, std::max(0, height() - panelTop - stackInset));
    m_panel->setVisible(expanded);
    if (m_card) {
        // At the width the card is made, as tall as its text wraps there: its size hint guesses a
        // narrower shape for wrapped text, which moved a card with a longer message aside and down.
        const int cardWidth = ConfirmationCard::cardWidth;
        const int fitted = m_card->heightForWidth(cardWidth);
        const int cardHeight = fitted > 0 ? fitted : m_card->sizeHint().height();
        m_card->setGeometry((width() - cardWidth) / 2, stackInset + cardTop, cardWidth, cardHeight);
        m_card->raise();
    }
    Q_EMIT shapeChanged();
}

QRegion NotesView::shape() const
{
    // A union of the pieces: the card lies over the panel, and where they overlap is inside, not a hole.
    const auto rounded = [](const QRectF& rect, qreal radius) {
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        return QRegion(path.toFillPolygon().toPolygon());
    };
    const QRectF pill = QRectF(m_pill->geometry());
    QRegion region = rounded(pill, pill.height() / 2);
    if (m_panel->isVisibleTo(this))
        region += rounded(QRectF(m_panel->geometry()).adjusted(-1, -1, 1, 1), panelRadius + 1);
    if (m_card)
        region += rounded(QRectF(m_card->geometry()).adjusted(-1, -1, 1, 1), 19);
    return region;
}

void NotesView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void NotesView::mousePressEvent(QMouseEvent* event)
{
    // A press on the glass itself, outside every control (a card's text included), may start a drag.
    if (event->button() == Qt::LeftButton) {
        m_pressedAt = event->globalPosition().toPoint();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void NotesView::mouseMoveEvent(QMouseEvent* event)
{
    // The window manager takes the pointer only once the press moves: handed a click whose button is
    // already up, a window manager such as openbox moves the window with the pointer until the next
    // press, which it takes for itself, so the click after would be lost.
    if (m_pressedAt && event->buttons().testFlag(Qt::LeftButton) &&
        (event->globalPosition().toPoint() - *m_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
        m_pressedAt.reset();
        if (QWindow* handle = window()->windowHandle())
            handle->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void NotesView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_pressedAt.reset();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace corvane
