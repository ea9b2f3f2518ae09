#include "ui/UnderlineTabs.h"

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
    void setSelected(bool selected)
    {
        m_selected = selected;
        updateGeometry();
        update();
    }
    [[nodiscard]] QFont labelFont() const { return Theme::systemFont(14, m_selected ? QFont::Medium : QFont::Normal); }
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetricsF metrics(labelFont());
        return {qCeil(metrics.horizontalAdvance(text())),
                qCeil(metrics.height()) + UnderlineTabs::labelSpacing + UnderlineTabs::underlineHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFontMetricsF metrics(labelFont());
        painter.setFont(labelFont());
        painter.setPen((m_selected ? Theme::Colors::textPrimary : Theme::Colors::textSecondary).resolve(this));
        painter.drawText(QRectF(0, 0, width(), metrics.height()), Qt::AlignCenter | Qt::TextSingleLine, text());
        if (m_selected)
            painter.fillRect(QRectF(0, height() - UnderlineTabs::underlineHeight, width(), UnderlineTabs::underlineHeight),
                             Theme::Colors::textPrimary.resolve(this));
    }

private:
    bool m_selected = false;
};

}  // namespace

UnderlineTabs::UnderlineTabs(const QStringList& tabs, const QString& selection, Label label, QWidget* parent)
    : QWidget(parent), m_tabs(tabs)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (const QString& tab : tabs) {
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
    if (tab == m_selection)
        return;
    m_selection = tab;
    for (qsizetype i = 0; i < m_tabs.size(); ++i)
        static_cast<TabButton*>(m_buttons.at(i))->setSelected(m_tabs.at(i) == tab);
    Q_EMIT selectionChanged(tab);
}

QAbstractButton* UnderlineTabs::button(const QString& tab) const
{
    const qsizetype index = m_tabs.indexOf(tab);
    return index < 0 ? nullptr : m_buttons.at(index);
}

}  // namespace corvane
