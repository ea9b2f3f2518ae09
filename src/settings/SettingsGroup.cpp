#include "settings/SettingsGroup.h"

#include "settings/SettingRow.h"
#include "ui/BasicViews.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace corvane {

SettingsGroup::SettingsGroup(const QString& title, const std::optional<QString>& footer, QList<QWidget*> rows,
                             QWidget* parent)
    : QWidget(parent), m_card(new Card()),
      m_footer(new WrappedLabel(footer.value_or(QString()), Theme::Fonts::caption(), Theme::Colors::textSecondary))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    stack->addWidget(new SectionLabel(title), 0, Qt::AlignLeft);
    // Rows span the card's width; the card's own layout would pin them to its leading edge.
    m_card->contentLayout()->setAlignment(Qt::Alignment());
    for (QWidget* row : rows)
        m_card->contentLayout()->addWidget(row);
    stack->addWidget(m_card);
    // Shown or hidden once in the group: set before, it would be shown as a window of its own first.
    stack->addWidget(m_footer);
    m_footer->setVisible(footer.has_value());
}

QVBoxLayout* SettingsGroup::rows() const
{
    return m_card->contentLayout();
}

std::optional<QString> SettingsGroup::footer() const
{
    if (m_footer->isHidden())
        return std::nullopt;
    return m_footer->text();
}

void SettingsGroup::setFooter(const std::optional<QString>& footer)
{
    if (footer && *footer != m_footer->text())
        m_footer->setText(*footer);
    m_footer->setVisible(footer.has_value());
}

RowDivider::RowDivider(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RowDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::Colors::border.resolve(this));
}

}  // namespace corvane
