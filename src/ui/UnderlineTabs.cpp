/*
 * Builds a row of custom-painted tab buttons and keeps one value selected. m_tabs and m_buttons
 * are parallel lists filled once in the constructor, so an index found in one addresses the other.
 * A click goes through setSelection, which updates the buttons and then emits selectionChanged.
 * Symbols and lookups go through button(), which maps a tab value to its widget or to null.
 */
#include "ui/UnderlineTabs.h"

#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QtMath>

namespace corvane {

namespace {

class TabButton final : public QAbstractButton {
public:
    TabButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The selected label uses a heavier font, so its width can change: the layout needs a new size
    // hint as well as a repaint.
    void setSelected(bool selected)
    {
        m_selected = selected;
        updateGeometry();
        update();
    }
    void setSymbol(const QString& symbol, std::optional<QColor> colour)
    {
        m_symbol = symbol;
        m_symbolColour = colour;
        updateGeometry();
        update();
    }
    [[nodiscard]] const QString& symbol() const { return m_symbol; }
    [[nodiscard]] QFont labelFont() const { return Theme::systemFont(14, m_selected ? QFont::Medium : QFont::Normal); }
    // Width taken by the symbol and its gap: 10 + 5 = 15, or 0 without a symbol, so sizeHint and
    // paintEvent place the text alike.
    [[nodiscard]] qreal symbolAdvance() const { return m_symbol.isEmpty() ? 0 : symbolSize + symbolSpacing; }
    [[nodiscard]] QSize sizeHint() const override
    {
        // Rounded up so the text is not cut. With a symbol, a label 40.2 wide and 17.3 high gives
        // 15 + 40.2 = 56 by 18 + 8 + 2 = 28.
        const QFontMetricsF metrics(labelFont());
        return {qCeil(symbolAdvance() + metrics.horizontalAdvance(text())),
                qCeil(metrics.height()) + UnderlineTabs::labelSpacing + UnderlineTabs::underlineHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFontMetricsF metrics(labelFont());
        painter.setFont(labelFont());
        const QColor labelColour = (m_selected ? Theme::Colors::textPrimary : Theme::Colors::textSecondary).resolve(this);
        if (!m_symbol.isEmpty())
            Symbols::paint(painter, QRectF(0, 0, symbolSize, metrics.height()), m_symbol, symbolSize, QFont::DemiBold,
                           m_symbolColour.value_or(labelColour));
        painter.setPen(labelColour);
        painter.drawText(QRectF(symbolAdvance(), 0, width() - symbolAdvance(), metrics.height()),
                         Qt::AlignCenter | Qt::TextSingleLine, text());
        // The line sits on the bottom edge and spans the symbol as well as the text.
        if (m_selected)
            painter.fillRect(QRectF(0, height() - UnderlineTabs::underlineHeight, width(), UnderlineTabs::underlineHeight),
                             Theme::Colors::textPrimary.resolve(this));
    }

private:
    static constexpr qreal symbolSize = 10;
    static constexpr qreal symbolSpacing = 5;
    bool m_selected = false;
    QString m_symbol;
    std::optional<QColor> m_symbolColour;
};

}  // namespace

UnderlineTabs::UnderlineTabs(const QStringList& tabs, const QString& selection, Label label, QWidget* parent)
    : QWidget(parent), m_tabs(tabs)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (const QString& tab : tabs) {
        // An empty label function shows the tab's value itself; selection and lookup use the
        // value, not the label.
        auto* button = new TabButton(label ? label(tab) : tab, this);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { setSelection(tab); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        m_buttons.append(button);
    }
    row->addStretch(1);
    m_selection = selection;
    setSelection(selection);
    for (qsizetype i = 0; i < m_tabs.size(); ++i)
        static_cast<TabButton*>(m_buttons.at(i))->setSelected(m_tabs.at(i) == m_selection);
}

void UnderlineTabs::setSelection(const QString& tab)
{
    // Choosing the current tab again emits nothing, so a listener that sets the same value back
    // does not loop.
    if (tab == m_selection)
        return;
    m_selection = tab;
    for (qsizetype i = 0; i < m_tabs.size(); ++i)
        static_cast<TabButton*>(m_buttons.at(i))->setSelected(m_tabs.at(i) == tab);
    Q_EMIT selectionChanged(tab);
}

QAbstractButton* UnderlineTabs::button(const QString& tab) const
{
    // A value that is no tab gives null, which setSymbol ignores and symbol() turns into an empty
    // string.
    const qsizetype index = m_tabs.indexOf(tab);
    return index < 0 ? nullptr : m_buttons.at(index);
}

void UnderlineTabs::setSymbol(const QString& tab, const QString& symbol, std::optional<QColor> colour)
{
    // The cast holds because the constructor puts nothing but TabButton objects into m_buttons.
    if (auto* tabButton = static_cast<TabButton*>(button(tab)))
        tabButton->setSymbol(symbol, colour);
}

QString UnderlineTabs::symbol(const QString& tab) const
{
    const auto* tabButton = static_cast<const TabButton*>(button(tab));
    return tabButton ? tabButton->symbol() : QString();
}

}  // namespace corvane
