#include "ui/IntroCard.h"

#include "ui/Appearance.h"
#include "ui/BasicViews.h"
#include "ui/Rows.h"
#include "ui/ShortcutKeys.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <limits>

namespace corvane {

namespace {

QLabel* whiteLabel(const QString& text, const QFont& font, qreal opacity)
{
    auto* label = new QLabel();
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Theme::white(opacity));
    label->setPalette(colours);
    return label;
}

}  // namespace

IntroCard::IntroCard(const QString& title, QWidget* visual, QWidget* message, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(spacing);
    if (visual)
        row->addWidget(visual, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(textSpacing);
    m_title = whiteLabel(title, Theme::systemFont(17, QFont::DemiBold), 1.0);
    texts->addWidget(m_title);
    if (message)
        texts->addWidget(message);
    row->addLayout(texts, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

bool IntroCard::event(QEvent* event)
{
    if (isAppearanceChange(event))
        update();
    return QWidget::event(event);
}

void IntroCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    painter.setPen(Qt::NoPen);
    // Its white tones need a dark ground: on a light page the card brings its own, the dark page's
    // colour under the faint white fill, so it reads as it does in the dark appearance.
    if (appearanceOf(this) == Appearance::Light) {
        painter.setBrush(darkGround);
        painter.drawRoundedRect(box, cornerRadius, cornerRadius);
    }
    painter.setBrush(Theme::white(0.04));
    painter.drawRoundedRect(box, cornerRadius, cornerRadius);
    paintInnerEdge(painter, box, cornerRadius, Theme::white(0.08));
}

QWidget* introMessage(const QString& text)
{
    // Its wrapped height is kept per width: every relayout of a list page asks for it again.
    constexpr AdaptiveColor dimmedWhite{0xFFFFFF, 0xFFFFFF, 0.6, 0.6};
    return new ClampedText(StyledText{text, {}}, Theme::Fonts::body(), dimmedWhite,
                           std::numeric_limits<int>::max());
}

ShortcutSentence::ShortcutSentence(const QString& before, const QStringList& keys, const QString& after,
                                   QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    if (!before.isEmpty())
        row->addWidget(whiteLabel(before, Theme::Fonts::body(), 0.6), 0, Qt::AlignVCenter);
    row->addWidget(new ShortcutKeys(keys, ShortcutKeys::Style::OnDark), 0, Qt::AlignVCenter);
    // The closing text takes the rest of the width and wraps in it, so a narrow card grows in
    // height rather than widening the page.
    QLabel* rest = whiteLabel(after, Theme::Fonts::body(), 0.6);
    rest->setWordWrap(true);
    row->addWidget(rest, 1, Qt::AlignVCenter);
}

ShortcutLine::ShortcutLine(const QList<std::pair<QStringList, QString>>& pieces, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(ShortcutSentence::spacing);
    for (const auto& [keys, text] : pieces) {
        auto* caps = new ShortcutKeys(keys, ShortcutKeys::Style::OnDark);
        m_keys.append(caps);
        row->addWidget(caps, 0, Qt::AlignVCenter);
        row->addWidget(whiteLabel(text, Theme::Fonts::body(), 0.6), 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
}

}  // namespace corvane
