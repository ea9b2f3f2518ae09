#include "ui/ListPage.h"

#include "ui/Appearance.h"
#include "ui/BasicViews.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {
QList<QLayout*> holdLayouts(QWidget* widget)
{
    QList<QLayout*> held;
    for (QWidget* at = widget; at && at->layout(); at = at->isWindow() ? nullptr : at->parentWidget())
        if (at->layout()->isEnabled()) {
            at->layout()->setEnabled(false);
            held.append(at->layout());
        }
    return held;
}

namespace {

template <typename Place>
void releaseLayouts(const QList<QLayout*>& held, Place placeNow)
{
    for (QLayout* layout : held)
        layout->setEnabled(true);
    if (!placeNow())
        for (QLayout* layout : held)
            layout->activate();
}

// The main window's ground, painted by a dark page itself (the window shows its pages dark): opaque,
// a scroll step moves what is drawn and repaints only the strip it uncovers, not every visible row.
// A light page lets what is behind it show through.
class PageGround final : public QWidget {
protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Show || isAppearanceChange(event))
            setAttribute(Qt::WA_OpaquePaintEvent, appearanceOf(this) == Appearance::Dark);
        return QWidget::event(event);
    }

    void paintEvent(QPaintEvent* event) override
    {
        if (!testAttribute(Qt::WA_OpaquePaintEvent))
            return;
        QPainter painter(this);
        painter.fillRect(event->rect(), Theme::windowGround());
    }
};

}  // namespace

ListPage::ListPage(bool isEmpty, QWidget* parent) : QScrollArea(parent), m_isEmpty(isEmpty)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    auto* page = new PageGround();
    // Static contents: when a search changes the rows and with them the column's height, only what
    // the children change repaints (and the ground they uncover), not the header and intro card above them.
    page->setAttribute(Qt::WA_StaticContents);
    auto* across = new QHBoxLayout(page);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(0);
    m_column = new QWidget();
    m_column->setAttribute(Qt::WA_StaticContents);
    m_column->setMaximumWidth(maximumColumnWidth);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_content = new QVBoxLayout(m_column);
    m_content->setSpacing(spacing);
    applyPagePadding(m_content);
    m_content->setAlignment(Qt::AlignTop);
    across->addWidget(m_column, 1, Qt::AlignTop);
    across->addStretch(0);
    setWidget(page);
    page->setAutoFillBackground(false);  // setWidget turns it on; the ground paints itself
    fillPage();
}

void ListPage::addSection(QWidget* section)
{
    m_content->addWidget(section);
    // Shown in this pass, not on the layout's queued show: laid out without it first, a long list
    // would become a short page for a moment, its scroll bar going and coming back with the whole
    // window repainted at each width.
    if (m_column->isVisible() && !section->testAttribute(Qt::WA_WState_ExplicitShowHide))
        section->show();
}

void ListPage::setEmpty(bool isEmpty)
{
    if (isEmpty == m_isEmpty)
        return;
    m_isEmpty = isEmpty;
    fillPage();
}

void ListPage::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    fillPage();
}

void ListPage::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // The content is fitted to the view before the window's first paint: left to the posted request,
    // that paint would show it at a size it does not keep, and the next would paint it all again.
    QEvent request(QEvent::LayoutRequest);
    QScrollArea::event(&request);
}

bool ListPage::placeInItsPage(QWidget* changed)
{
    for (QWidget* at = changed->parentWidget(); at; at = at->parentWidget())
        if (auto* list = qobject_cast<ListPage*>(at)) {
            list->placeNow(changed);
            return true;
        }
    return false;
}

void ListPage::placeNow(QWidget* changed)
{
    QWidget* page = widget();
    if (!changed || !page || !isVisible() || !page->isAncestorOf(changed))
        return;
    m_toPlace.append(changed);
    if (m_placing)
        return;
    m_placing = true;
    while (!m_toPlace.isEmpty()) {
        QWidget* next = m_toPlace.takeFirst();
        if (!next || !page->isAncestorOf(next))
            continue;
        QList<QWidget*> chain;
        for (QWidget* at = next; at != page; at = at->parentWidget()) {
            chain.prepend(at);
            at->updateGeometry();
        }
        QEvent request(QEvent::LayoutRequest);
        QScrollArea::event(&request);
        if (page->layout())
            page->layout()->activate();
        for (QWidget* at : std::as_const(chain))
            if (at->layout())
                at->layout()->activate();
    }
    m_placing = false;
}

void ListPage::fillPage()
{
    m_column->setMinimumHeight(m_isEmpty ? viewport()->height() : 0);
}

PageHeader::PageHeader(const QString& title, const QString& searchPrompt, QWidget* action, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new PageTitle(title), 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_search = new SearchField(searchPrompt);
    row->addWidget(m_search, 0, Qt::AlignVCenter);
    if (action)
        row->addWidget(action, 0, Qt::AlignVCenter);
    connect(m_search, &SearchField::textChanged, this, &PageHeader::searchChanged);
}

QString PageHeader::search() const
{
    return m_search->text();
}

void PageHeader::setSearch(const QString& text)
{
    if (text != m_search->text())
        m_search->setText(text);
}

PrimaryAction::PrimaryAction(const QString& title, const QString& symbol, bool stops, std::function<void()> action,
                             QWidget* parent)
    : CorvaneButton(title, {CorvaneButtonStyle::Kind::Primary, CorvaneButtonStyle::Size::Regular}, parent),
      m_startSymbol(symbol)
{
    setSymbol(symbol);
    setStops(stops);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

void PrimaryAction::setStops(bool stops)
{
    m_stops = stops;
    setSymbol(stops ? u"stop.fill"_s : m_startSymbol);
    setStyle({stops ? CorvaneButtonStyle::Kind::Destructive : CorvaneButtonStyle::Kind::Primary,
              CorvaneButtonStyle::Size::Regular});
}

NoMatches::NoMatches(const QString& noun, const QString& query, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new ThemedLabel(text(noun, query), Theme::Fonts::body(), Theme::Colors::textSecondary);
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
}

QString NoMatches::text(const QString& noun, const QString& query)
{
    // One substitution pass: a "%2" typed into the search stays as typed.
    return tr("No %1 match \u201C%2\u201D.").arg(noun, query);
}

QString NoMatches::text() const
{
    return m_label->text();
}

LazyRows::LazyRows(qsizetype itemCount, QWidget* parent) : QWidget(parent), m_itemCount(itemCount) {}

void LazyRows::ensureBuilt(qsizetype count)
{
    const qsizetype before = m_built;
    m_building = true;
    while (m_built < count && m_built < m_itemCount)
        buildNext(m_built++);
    m_building = false;
    if (m_built > before) {
        finishBuilding();
        // Placed in this pass; only lists of records placed at once ask for it, other pages keep
        // their own order of showing what they made.
        if (m_placesNow)
            (void)placeNow();
    }
}

bool LazyRows::placeNow()
{
    return ListPage::placeInItsPage(this);
}

void LazyRows::setRowsAbove(LazyRows* above)
{
    m_above = above;
}

void LazyRows::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followScrolling();
}

void LazyRows::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Placed rows may now reach far enough; a list shorter than the view has no scroll range to
    // change, so its own size is what tells.
    if (m_following)
        fillVisible();
}

void LazyRows::followScrolling()
{
    if (m_following)
        return;
    for (QWidget* at = parentWidget(); at; at = at->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(at);
        if (!area)
            continue;
        m_following = true;
        QScrollBar* bar = area->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this, &LazyRows::fillVisible);
        connect(bar, &QScrollBar::rangeChanged, this, &LazyRows::fillVisible);
        fillVisible();
        return;
    }
}

void LazyRows::fillVisible()
{
    QAbstractScrollArea* area = nullptr;
    for (QWidget* at = parentWidget(); at && !area; at = at->parentWidget())
        area = qobject_cast<QAbstractScrollArea*>(at);
    // Until its layout has placed it, its height says nothing about the rows.
    // While rows are being made (a reused one may resize as it takes its record) the height says
    // nothing yet either.
    if (!area || m_building || m_built >= m_itemCount || !testAttribute(Qt::WA_Resized))
        return;
    if (m_above && !m_above->isComplete())
        return;
    const int visibleBottom = mapFrom(area->viewport(), QPoint(0, area->viewport()->height())).y();
    const int wanted = visibleBottom + area->viewport()->height() / 2;
    if (height() >= wanted)
        return;
    // The scroll range can change before the rows made last are placed, so the height their layout
    // asks for counts as well: a stale height would make rows nobody sees.
    const int asked = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    const int extent = std::max(height(), asked);
    const int missing = wanted - extent;
    if (missing <= 0)
        return;
    // As many as the rows made so far say are missing, and two more in case the next are taller;
    // rows made beyond the view cost their layout on every change of the list.
    qsizetype more = batch;
    if (m_built > 0 && extent > 0)
        more = std::clamp(qsizetype(std::ceil(missing * double(m_built) / extent)) + 2, qsizetype(1), batch);
    ensureBuilt(m_built + more);
}

void LazyRows::showAdded(QWidget* widget)
{
    if (isVisible())
        widget->show();
}

RowList::RowList(qsizetype itemCount, RowBuilder row, QWidget* parent)
    : LazyRows(itemCount, parent), m_row(std::move(row)), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    ensureBuilt(batch);
}

void RowList::buildNext(qsizetype position)
{
    QWidget* built = m_row ? m_row(position) : nullptr;
    if (!built)
        built = new QWidget();
    m_made.append(built);
    m_layout->addWidget(built);
    showAdded(built);
}

void RowList::setItems(qsizetype itemCount, RowBuilder row)
{
    const qsizetype before = builtRows();
    const QList<QLayout*> held = holdLayouts(this);
    while (QLayoutItem* item = m_layout->takeAt(0))
        delete item;
    const QList<QPointer<QWidget>> earlier = std::exchange(m_made, {});
    m_row = std::move(row);
    setCounts(itemCount, 0);
    ensureBuilt(std::clamp(before, batch, 4 * batch));
    QSet<QWidget*> kept;
    for (const QPointer<QWidget>& made : std::as_const(m_made))
        kept.insert(made.data());
    // Rows of the earlier list not taken go at once: they would paint where they were.
    for (const QPointer<QWidget>& spare : earlier)
        if (spare && !kept.contains(spare.data())) {
            spare->hide();
            spare->deleteLater();
        }
    releaseLayouts(held, [this] { return placeNow(); });
}

DayGroups::DayGroups(const QList<QDateTime>& dates, RowBuilder row, QWidget* parent)
    : LazyRows(dates.size(), parent), m_row(std::move(row)), m_layout(new QVBoxLayout(this))
{
    m_placesNow = true;
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    group(dates);
    ensureBuilt(batch);
}

void DayGroups::group(const QList<QDateTime>& dates)
{
    QList<qsizetype> indices(dates.size());
    for (qsizetype i = 0; i < dates.size(); ++i)
        indices[i] = i;
    m_groups = ByDay::groupByDate(indices, [&dates](qsizetype i) -> const QDateTime& { return dates.at(i); });
}

void DayGroups::setItems(const QList<QDateTime>& dates, RowBuilder row, RowBinder bind)
{
    const qsizetype before = builtRows();
    const QWidget* focused = QApplication::focusWidget();
    const QList<QLayout*> held = holdLayouts(this);
    // The widgets stay children of this one; only their places in the layout go.
    while (QLayoutItem* item = m_layout->takeAt(0))
        delete item;
    for (QWidget* made : std::as_const(m_made)) {
        if (focused && (made == focused || made->isAncestorOf(focused))) {
            made->hide();
            made->deleteLater();
        } else {
            m_spareRows.append(made);
        }
    }
    for (SectionLabel* label : std::as_const(m_labels))
        m_spareLabels.append(label);
    m_made.clear();
    m_labels.clear();
    m_row = std::move(row);
    m_bind = std::move(bind);
    m_nextGroup = 0;
    m_nextRecord = 0;
    group(dates);
    setCounts(dates.size(), 0);
    // As many as filled the view before (rows are about as tall), so the spares are used now; far
    // down a long list, the rest are made as the view asks.
    m_placesNow = false;
    ensureBuilt(std::clamp(before, batch, 4 * batch));
    dropSpares();
    m_placesNow = true;
    releaseLayouts(held, [this] { return placeNow(); });
}

void DayGroups::buildNext(qsizetype)
{
    const auto& [day, records] = m_groups.at(m_nextGroup);
    if (m_nextRecord == 0) {
        if (m_nextGroup > 0)
            m_layout->addSpacing(groupSpacing);
        SectionLabel* label = nullptr;
        while (!label && !m_spareLabels.isEmpty())
            label = static_cast<SectionLabel*>(m_spareLabels.takeFirst().data());
        const QString title = ByDay::title(day.startOfDay());
        if (label) {
            label->setText(title.toUpper());  // as a new SectionLabel shows it
        } else {
            label = new SectionLabel(title, this);
            label->setContentsMargins(labelIndent, 0, 0, 0);
        }
        m_labels.append(label);
        m_layout->addWidget(label);
        showAdded(label);
        m_layout->addSpacing(labelSpacing);
    }
    const qsizetype index = records.at(m_nextRecord);
    QWidget* built = nullptr;
    while (!built && !m_spareRows.isEmpty()) {
        QWidget* spare = m_spareRows.takeFirst();
        if (!spare)
            continue;
        if (m_bind && m_bind(spare, index)) {
            built = spare;
        } else {
            spare->hide();
            spare->deleteLater();
        }
    }
    if (!built)
        built = m_row ? m_row(index) : nullptr;
    if (!built)
        built = new QWidget();
    m_made.append(built);
    m_layout->addWidget(built);
    showAdded(built);
    if (++m_nextRecord == records.size()) {
        m_nextRecord = 0;
        ++m_nextGroup;
    }
}

void DayGroups::finishBuilding()
{
    dropSpares();
}

void DayGroups::dropSpares()
{
    // Spares not needed by this list go at once: they would paint where they were.
    for (const QPointer<QWidget>& spare : std::exchange(m_spareRows, {}))
        if (spare) {
            spare->hide();
            spare->deleteLater();
        }
    for (const QPointer<QWidget>& spare : std::exchange(m_spareLabels, {}))
        if (spare) {
            spare->hide();
            spare->deleteLater();
        }
}

}  // namespace corvane
