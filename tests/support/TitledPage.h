#pragma once

#include "app/AppSection.h"
#include "ui/BasicViews.h"

#include <QVBoxLayout>
#include <QWidget>

namespace corvane::test {

// A stand-in page for the sections a test does not open: the section's title alone.
inline QWidget* titledPage(AppSection section, QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("titled page"));
    auto* layout = new QVBoxLayout(page);
    applyPagePadding(layout);
    layout->addWidget(new PageTitle(title(section), page));
    layout->addStretch();
    return page;
}

}  // namespace corvane::test
