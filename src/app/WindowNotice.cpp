#include "app/WindowNotice.h"

#include "ui/Appearance.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Opaque, unlike the page surfaces: it lies over content that would show through.
constexpr AdaptiveColor noticeGround{0xFFFFFF, 0x2C2C2E};
constexpr AdaptiveColor noticeBorder{0x000000, 0xFFFFFF, 0.14, 0.16};

}  // namespace

WindowNotice::WindowNotice(QWidget* parent)
    : QWidget(parent), m_title(new ThemedLabel({}, Theme::Fonts::rowTitle(), Theme::Colors::textPrimary, this)),
      m_message(new ThemedLabel({}, Theme::Fonts::body(), Theme::Colors::textSecondary, this)),
      m_ok(new CorvaneButton(u"OK"_s, {CorvaneButtonStyle::Kind::Secondary, CorvaneButtonStyle::Size::Small}, this))
{
    setObjectName(u"windowNotice"_s);
    setAttribute(Qt::WA_TranslucentBackground);
    m_title->setWordWrap(true);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding - 4);
    layout->setSpacing(6);
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    actions->addWidget(m_ok);
    layout->addLayout(actions);
    connect(m_ok, &QAbstractButton::clicked, this, &QWidget::hide);
    hide();
}

void WindowNotice::present(const QString& title, const QString& message)
{
    m_title->setText(title);
    m_message->setText(message);
    setAccessibleName(title);
    setAccessibleDescription(message);
    if (parentWidget())
        setGeometry(placeIn(parentWidget()->size()));
    QWidget::show();
    raise();
}

QString WindowNotice::title() const { return m_title->text(); }
QString WindowNotice::message() const { return m_message->text(); }

QRect WindowNotice::placeIn(const QSize& window) const
{
    const int width = std::max(0, std::min(maximumWidth, window.width() - 2 * margin));
    const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : sizeHint().height();
    return {(window.width() - width) / 2, top, width, height};
}

void WindowNotice::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(noticeBorder.resolve(this), 1));
    painter.setBrush(noticeGround.resolve(this));
    painter.drawRoundedRect(card, cornerRadius, cornerRadius);
    // A warning's stroke down the leading edge.
    QPainterPath clip;
    clip.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    painter.fillRect(QRectF(card.left(), card.top(), 4, card.height()), Theme::systemOrange());
}

}  // namespace corvane
