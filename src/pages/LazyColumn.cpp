#include "pages/RequestFold.h"

#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace corvane {

LazyColumn::LazyColumn(qsizetype itemCount, qsizetype firstCount, RowBuilder make, int spacing, QWidget* parent)
    : LazyRows(itemCount, parent), m_make(std::move(make)), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    ensureBuilt(firstCount);
    // Folds made once shown are placed before the page paints: left to the queued layouts, the
    // first paint shows them squeezed and the whole page is painted again.
    m_placesNow = true;
}

void LazyColumn::buildNext(qsizetype position)
{
    QWidget* built = m_make(position);
    m_layout->addWidget(built);
    showAdded(built);
}

QList<QWidget*> LazyColumn::built() const
{
    QList<QWidget*> widgets;
    widgets.reserve(m_layout->count());
    for (int at = 0; at < m_layout->count(); ++at) {
        if (QWidget* widget = m_layout->itemAt(at)->widget())
            widgets.append(widget);
    }
    return widgets;
}

void LazyColumn::replaceItems(qsizetype itemCount, qsizetype count, const RowBuilder& place)
{
    // Taken out of the layout only: a kept widget stays a shown child and is placed again, not
    // hidden and shown with all of its own children.
    while (QLayoutItem* item = m_layout->takeAt(0))
        delete item;
    const qsizetype made = std::min(count, itemCount);
    for (qsizetype position = 0; position < made; ++position) {
        QWidget* widget = place(position);
        m_layout->addWidget(widget);
        showAdded(widget);
    }
    setCounts(itemCount, made);
}

}  // namespace corvane
