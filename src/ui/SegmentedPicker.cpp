/*
 * Draws a track of segments in which the raised one follows from a stored value and not from the
 * buttons' own checked state. Setting items or a value finds the first match and checks that
 * segment alone. A click first restores this state and then emits the segment's value, so the
 * raised segment moves only once the owner calls setValue.
 */
#include "ui/SegmentedPicker.h"

#include "ui/Appearance.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace corvane {

namespace {

class Segment final : public QAbstractButton {
public:
    explicit Segment(const QString& title)
    {
        setText(title);
        // Without this, setChecked in showValue would have no effect and no segment would be
        // raised.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(Theme::systemFont(12, QFont::Medium));
        setAccessibleName(title);
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        // A title 40 wide gives 40 + 2 * 12 = 64 by 24.
        return {fontMetrics().horizontalAdvance(text()) + 2 * SegmentedPicker::segmentPadding, SegmentedPicker::height};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Appearance appearance = appearanceOf(this);
        if (isChecked()) {
            const int inset = SegmentedPicker::segmentInset;
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), SegmentedPicker::segmentRadius,
                                 SegmentedPicker::segmentRadius);
            painter.fillPath(shape, appearance == Appearance::Dark ? Theme::white(0.16) : QColor(Qt::white));
        }
        painter.setPen(Theme::Colors::textPrimary.resolve(appearance));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

}  // namespace

SegmentedPicker::SegmentedPicker(const QString& accessibleName, QWidget* parent)
    : QWidget(parent), m_row(new QHBoxLayout(this))
{
    setAccessibleName(accessibleName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
}

void SegmentedPicker::setItems(const QList<Item>& items)
{
    // Deleting the buttons also removes them from the row's layout. m_segments and m_items are
    // refilled in the same order, because showValue uses an index into one for the other.
    qDeleteAll(m_segments);
    m_segments.clear();
    m_items = items;
    for (const Item& item : items) {
        auto* segment = new Segment(item.title);
        connect(segment, &QAbstractButton::clicked, this, [this, value = item.value] {
            // A click toggles the button; what shows is the value alone until the owner sets it.
            showValue();
            Q_EMIT activated(value);
        });
        m_row->addWidget(segment);
        m_segments.append(segment);
    }
    // The value outlives a change of items, so a matching new segment is raised at once.
    showValue();
}

void SegmentedPicker::setValue(const QVariant& value)
{
    m_value = value;
    showValue();
}

std::optional<qsizetype> SegmentedPicker::currentIndex() const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        // An invalid value matches nothing, not even an item whose own value is invalid. Of items
        // with equal values the first wins.
        if (m_value.isValid() && m_items[i].value == m_value)
            return i;
    }
    return std::nullopt;
}

void SegmentedPicker::showValue()
{
    const std::optional<qsizetype> current = currentIndex();
    // An empty optional equals no index, so without a match every segment is unchecked.
    for (qsizetype i = 0; i < m_segments.size(); ++i)
        m_segments[i]->setChecked(current == i);
}

void SegmentedPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(shape, appearanceOf(this) == Appearance::Dark ? Theme::white(0.07) : Theme::black(0.06));
}

}  // namespace corvane
