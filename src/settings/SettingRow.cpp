#include "settings/SettingRow.h"

#include "ui/BasicViews.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace corvane {

SettingRow::SettingRow(const QString& title, const QString& detail, QList<QWidget*> controls, QWidget* parent)
    : QWidget(parent),
      m_title(new ThemedLabel(title, Theme::systemFont(14, QFont::Medium), Theme::Colors::textPrimary)),
      m_detail(new ThemedLabel(detail, Theme::Fonts::body(), Theme::Colors::textSecondary)),
      m_controls(std::move(controls))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(spacing);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(textSpacing);
    texts->setContentsMargins(0, 0, 0, 0);
    m_title->setWordWrap(true);
    m_detail->setWordWrap(true);
    // Names and addresses can be long words: they wrap anywhere rather than push the controls out.
    m_detail->setTextInteractionFlags(Qt::NoTextInteraction);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    // The texts take the room the controls leave and wrap in it; the controls keep their size.
    row->addLayout(texts, 1);
    for (QWidget* control : std::as_const(m_controls))
        row->addWidget(control, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString SettingRow::title() const
{
    return m_title->text();
}

QString SettingRow::detail() const
{
    return m_detail->text();
}

void SettingRow::setTitle(const QString& title)
{
    if (title != m_title->text())
        m_title->setText(title);
}

void SettingRow::setDetail(const QString& detail)
{
    if (detail != m_detail->text())
        m_detail->setText(detail);
}

}  // namespace corvane
