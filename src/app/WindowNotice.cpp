#include "app/WindowNotice.h"

#include "app/AuthView.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr int warningSize = 16;

// The kit's card (the raised surface and its edge) with a warning's mark at the leading edge.
class NoticeCard final : public QWidget {
public:
    explicit NoticeCard(QWidget* parent) : QWidget(parent) { setObjectName(u"windowNoticeCard"_s); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), WindowNotice::cornerRadius, WindowNotice::cornerRadius);
        painter.fillPath(shape, Theme::Colors::surfaceRaised.resolve(this));
        paintInnerEdge(painter, rect(), WindowNotice::cornerRadius, Theme::Colors::border.resolve(this));
        const int inset = WindowNotice::padding;
        Symbols::paint(painter, QRectF(inset, inset, warningSize, warningSize + 2), u"exclamationmark.triangle.fill"_s,
                       14, QFont::Normal, Theme::systemOrange());
    }
};

}  // namespace

WindowNotice::WindowNotice(QWidget* parent)
    : QWidget(parent), m_card(new NoticeCard(this)),
      m_title(new ThemedLabel({}, Theme::Fonts::rowTitle(), Theme::Colors::textPrimary, m_card)),
      m_message(new ThemedLabel({}, Theme::Fonts::body(), Theme::Colors::textSecondary, m_card)),
      m_ok(new CorvaneButton(u"OK"_s, {CorvaneButtonStyle::Kind::Secondary, CorvaneButtonStyle::Size::Small}, m_card))
{
    setObjectName(u"windowNotice"_s);
    // Its height is the texts' wrapped at the width it gets (heightForWidth): a fixed policy would cap it
    // at the height of the width guessed before the band was laid out.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_title->setWordWrap(true);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* row = new QHBoxLayout(m_card);
    row->setContentsMargins(padding + warningSize + 10, padding, padding, padding);
    row->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(textSpacing);
    texts->addWidget(m_title);
    texts->addWidget(m_message);
    row->addLayout(texts, 1);
    row->addWidget(m_ok, 0, Qt::AlignTop);
    connect(m_ok, &QAbstractButton::clicked, this, &WindowNotice::dismiss);
    hide();
}

void WindowNotice::present(const QString& title, const QString& message)
{
    m_title->setText(title);
    m_message->setText(message);
    setAccessibleName(title);
    setAccessibleDescription(message);
    m_presented = true;
    show();
    updateGeometry();  // after show(): a hidden widget's is not heard
}

void WindowNotice::dismiss()
{
    m_presented = false;
    hide();
}

QString WindowNotice::title() const { return m_title->text(); }
QString WindowNotice::message() const { return m_message->text(); }

void WindowNotice::place(Place where, int top)
{
    if (where == m_place && top == m_top)
        return;
    m_place = where;
    m_top = top;
    updateGeometry();
    placeCard();
    update();
}

QMargins WindowNotice::bandMargins(int width) const
{
    if (m_place == Place::InPage) {
        // The page's content starts at its padding and ends at most 1100 from the column's edge.
        const int right = std::max(pageSide, width - pageColumn + pageSide);
        return {pageSide, pageTop, right, gapBelow};
    }
    const int side = std::max(signInSide, (width - signInWidth) / 2);
    return {side, m_top, side, gapBelow};
}

int WindowNotice::heightForWidth(int width) const
{
    const QMargins band = bandMargins(width);
    return band.top() + band.bottom() + cardHeight(std::max(0, width - band.left() - band.right()));
}

int WindowNotice::cardHeight(int width) const
{
    // From the texts themselves: the card's layout is asked only once it shows, and the band's room is
    // needed before that.
    const QMargins inside = m_card->layout()->contentsMargins();
    const int spacing = m_card->layout()->spacing();
    const int texts = std::max(1, width - inside.left() - inside.right() - spacing - m_ok->sizeHint().width());
    const int textHeight = m_title->heightForWidth(texts) + textSpacing + m_message->heightForWidth(texts);
    return inside.top() + inside.bottom() + std::max(textHeight, m_ok->sizeHint().height());
}

QSize WindowNotice::sizeHint() const
{
    const int width = m_place == Place::InPage ? pageColumn : signInWidth + 2 * signInSide;
    return {width, heightForWidth(width)};
}

QSize WindowNotice::minimumSizeHint() const
{
    // Before its first layout the band's width is a guess: the hint's.
    const int width = testAttribute(Qt::WA_Resized) ? this->width() : sizeHint().width();
    return {0, heightForWidth(std::max(width, 1))};
}

void WindowNotice::placeCard()
{
    // The card is as tall as its texts at its width, also when the band was given more.
    const QMargins band = bandMargins(width());
    const QRect room = rect().marginsRemoved(band);
    m_card->setGeometry(room.x(), room.y(), room.width(), cardHeight(room.width()));
}

void WindowNotice::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCard();
    // A new width wraps the texts anew: the layout that holds the band asks again.
    if (event->size().width() != event->oldSize().width() && height() != heightForWidth(width()))
        updateGeometry();
}

void WindowNotice::paintEvent(QPaintEvent*)
{
    // Over the sign-in screens the band is part of their opaque surface; in the page it lets the
    // window's ground show, as the page does.
    if (m_place == Place::OverSignIn) {
        QPainter painter(this);
        paintOpaqueSurface(painter, this);
    }
}

}  // namespace corvane
