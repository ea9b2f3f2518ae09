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

#include <algorithm>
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

// Pieces side by side, `spacing` apart and centred on their line, flowing onto further lines when the
// width runs short: never narrower than its widest piece, and never wider than one line of them all.
class PieceFlow final : public QLayout {
public:
    PieceFlow(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing) { setContentsMargins(0, 0, 0, 0); }
    ~PieceFlow() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    [[nodiscard]] int count() const override { return int(m_items.size()); }
    [[nodiscard]] QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    [[nodiscard]] QSize sizeHint() const override
    {
        int width = 0;
        int height = 0;
        for (const QLayoutItem* item : m_items) {
            width += (width > 0 ? m_spacing : 0) + item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
        return {width, height};
    }
    [[nodiscard]] QSize minimumSize() const override
    {
        int width = 0;
        for (const QLayoutItem* item : m_items)
            width = std::max(width, item->sizeHint().width());
        return {width, heightForWidth(width)};
    }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        place(rect, true);
    }

private:
    // The height the pieces take in `rect`'s width; placed there when `apply` is set.
    int place(const QRect& rect, bool apply) const
    {
        int top = rect.y();
        qsizetype first = 0;
        while (first < m_items.size()) {
            // As many pieces as fit on this line, at least one.
            qsizetype end = first;
            int width = 0;
            int height = 0;
            while (end < m_items.size()) {
                const QSize size = m_items.at(end)->sizeHint();
                const int wider = width + (end > first ? m_spacing : 0) + size.width();
                if (end > first && wider > rect.width())
                    break;
                width = wider;
                height = std::max(height, size.height());
                ++end;
            }
            if (apply) {
                int x = rect.x();
                for (qsizetype i = first; i < end; ++i) {
                    const QSize size = m_items.at(i)->sizeHint();
                    m_items.at(i)->setGeometry(QRect(QPoint(x, top + (height - size.height()) / 2), size));
                    x += size.width() + m_spacing;
                }
            }
            top += height + (end < m_items.size() ? m_spacing : 0);
            first = end;
        }
        return top - rect.y();
    }

    QList<QLayoutItem*> m_items;
    int m_spacing;
};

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
    // One line where the card has room; beside the vignette in a narrow window it goes on below,
    // rather than the card widening the page past the window.
    m_title->setWordWrap(true);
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
    // Each key caps stay with their text; in a card too narrow for one line the pieces go on below, so
    // the card grows in height rather than widening the page.
    auto* flow = new PieceFlow(this, ShortcutSentence::spacing);
    for (const auto& [keys, text] : pieces) {
        auto* piece = new QWidget(this);
        auto* row = new QHBoxLayout(piece);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(ShortcutSentence::spacing);
        auto* caps = new ShortcutKeys(keys, ShortcutKeys::Style::OnDark);
        m_keys.append(caps);
        row->addWidget(caps, 0, Qt::AlignVCenter);
        row->addWidget(whiteLabel(text, Theme::Fonts::body(), 0.6), 0, Qt::AlignVCenter);
        flow->addWidget(piece);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

}  // namespace corvane
