#include "KitFixture.h"

#include "ui/BasicViews.h"
#include "ui/Confirmation.h"
#include "ui/DemoVignettes.h"
#include "ui/DetailPage.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"
#include "ui/PaintedBackdrop.h"
#include "ui/ShortcutKeys.h"
#include "ui/Theme.h"
#include "ui/UnderlineTabs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

#include <cmath>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

void showActive(QWidget& window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

QWidget* simpleRow(qsizetype index)
{
    auto* row = new ListRow();
    row->contentLayout()->addWidget(
        new ThemedLabel(u"Record %1"_s.arg(index), Theme::Fonts::rowTitle(), Theme::Colors::textPrimary));
    return row;
}

// As a page drops a section it replaces.
void dropSection(QWidget* section)
{
    section->hide();
    section->setParent(nullptr);
    section->deleteLater();
}

void settle()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
}

}  // namespace

class ListPageTest : public KitTest {};

TEST_F(ListPageTest, TheColumnStaysAtMost1100WideAtTheLeadingEdge)
{
    for (const int windowWidth : {1600, 900}) {
        SCOPED_TRACE(windowWidth);
        ListPage page;
        page.addSection(new PageHeader(u"Ideas"_s, u"Search ideas"_s, new PrimaryAction(u"New idea"_s, u"plus"_s, false, {})));
        auto* wide = new QWidget();
        wide->setMinimumHeight(40);
        page.addSection(wide);
        page.resize(windowWidth, 700);
        showActive(page);
        const QRect column = page.column()->geometry();
        EXPECT_EQ(column.left(), 0);
        EXPECT_EQ(column.width(), std::min(ListPage::maximumColumnWidth, page.viewport()->width()));
        // Sections sit inside the page padding.
        EXPECT_EQ(wide->geometry().left(), 40);
        EXPECT_EQ(wide->geometry().width(), column.width() - 80);
    }
}

TEST_F(ListPageTest, AnEmptyPageIsAsTallAsTheVisiblePage)
{
    ListPage page(true);
    page.addSection(new EmptyState(u"magnifyingglass"_s, u"No ideas yet"_s, u"Say one."_s));
    page.resize(1000, 700);
    showActive(page);
    EXPECT_EQ(page.column()->height(), page.viewport()->height());
    page.setEmpty(false);
    QCoreApplication::processEvents();
    EXPECT_LT(page.column()->height(), page.viewport()->height());
}

TEST_F(ListPageTest, NoMatchesNamesTheQueryInTypographicQuotes)
{
    EXPECT_EQ(NoMatches::text(u"ideas"_s, u"tea"_s), u"No ideas match \u201Ctea\u201D."_s);
    EXPECT_EQ(NoMatches(u"tasks"_s, u"%1 <b>"_s).text(), u"No tasks match \u201C%1 <b>\u201D."_s);
}

TEST_F(ListPageTest, PrimaryActionBecomesAStopButton)
{
    int clicked = 0;
    PrimaryAction action(u"Record"_s, u"mic.fill"_s, false, [&clicked] { ++clicked; });
    EXPECT_EQ(action.style().kind, CorvaneButtonStyle::Kind::Primary);
    EXPECT_EQ(action.symbol(), u"mic.fill"_s);
    action.setStops(true);
    EXPECT_EQ(action.style().kind, CorvaneButtonStyle::Kind::Destructive);
    EXPECT_EQ(action.symbol(), u"stop.fill"_s);
    EXPECT_EQ(action.text(), u"Record"_s);
    EXPECT_EQ(action.style().size, CorvaneButtonStyle::Size::Regular);
    action.click();
    EXPECT_EQ(clicked, 1);
}

TEST_F(ListPageTest, PageHeaderWritesTheSearchBackAndTakesItQuietly)
{
    PageHeader header(u"Dictations"_s, u"Search dictations"_s, nullptr);
    QSignalSpy changed(&header, &PageHeader::searchChanged);
    header.searchField()->lineEdit()->setText(u"tea"_s);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), u"tea"_s);
    header.setSearch(u"tea"_s);
    EXPECT_EQ(changed.size(), 1);
}

// A search replaces the rows under a header; only what changes repaints, and what shows must still be
// what the whole page paints afresh: no stale rows below a shorter list, none cut off in a longer one.
TEST_F(ListPageTest, WhatShowsAfterTheRowsChangeIsWhatTheWholePagePaints)
{
    struct Case {
        const char* name;
        int before;
        int after;
    };
    for (const Case& change : {Case{"fewer", 30, 3}, Case{"more", 3, 30}, Case{"none left", 12, 0}}) {
        SCOPED_TRACE(change.name);
        Backdrop window(Appearance::Light, QColor(0xF2, 0xEE, 0xE6));
        auto* page = new ListPage();
        window.column()->addWidget(page);
        page->addSection(new PageHeader(u"Ideas"_s, u"Search ideas"_s, new PrimaryAction(u"New idea"_s, u"plus"_s, false, {})));
        auto* rows = new RowList(change.before, simpleRow);
        page->addSection(rows);
        window.resize(900, 600);
        showActive(window);
        QCoreApplication::processEvents();

        dropSection(rows);
        page->addSection(change.after > 0 ? static_cast<QWidget*>(new RowList(change.after, simpleRow))
                                          : new NoMatches(u"ideas"_s, u"zz"_s));
        settle();

        const QImage shown = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), fresh.size());
        EXPECT_TRUE(shown == fresh);
    }
}

// Long rows replaced by other long rows: shown as they are added, the page never lays out without
// them, so the scroll bar stays and the header above, which did not change, is not painted again.
TEST_F(ListPageTest, ALongListReplacedByAnotherKeepsItsScrollBarAndLeavesTheHeaderUnpainted)
{
    struct Paints final : QObject {
        QWidget* watched = nullptr;
        int count = 0;
        bool eventFilter(QObject* object, QEvent* event) override
        {
            if (object == watched && event->type() == QEvent::Paint)
                ++count;
            return false;
        }
    };
    QList<QDateTime> dates;
    const QDateTime start(QDate(2026, 12, 14), QTime(18, 0));
    for (int i = 0; i < 200; ++i)
        dates.append(start.addSecs(-i * 1800));
    ListPage page;
    auto* header = new PageHeader(u"Ideas"_s, u"Search ideas"_s, nullptr);
    page.addSection(header);
    auto* rows = new DayGroups(dates, simpleRow);
    page.addSection(rows);
    page.resize(900, 400);  // the rows made at first overflow it
    showActive(page);
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();  // no blinking cursor in the header
    settle();
    ASSERT_GT(page.verticalScrollBar()->maximum(), 0);

    int leastRange = page.verticalScrollBar()->maximum();
    QObject::connect(page.verticalScrollBar(), &QScrollBar::rangeChanged,
                     [&leastRange](int, int maximum) { leastRange = std::min(leastRange, maximum); });
    Paints paints;
    paints.watched = header;
    header->installEventFilter(&paints);
    delete rows;  // as a page that drops its rows at once
    auto* replaced = new DayGroups(dates.mid(1), simpleRow);
    page.addSection(replaced);
    EXPECT_TRUE(replaced->isVisible());  // before the page's next layout, which must count it
    settle();

    EXPECT_GT(leastRange, 0);
    EXPECT_EQ(paints.count, 0);
}

// A page shown for the first time fits its content to the view before it paints: each row that shows is
// painted once, not first at the content's earlier size and then again with the rows made to fill it.
TEST_F(ListPageTest, AShownPagePaintsEachRowOnce)
{
    struct Paints final : QObject {
        QHash<QObject*, int> count;
        bool eventFilter(QObject* object, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && qobject_cast<ListRow*>(object))
                ++count[object];
            return false;
        }
    };
    QWidget window;  // a page inside a window, as the application shows it
    auto* page = new ListPage();
    (new QVBoxLayout(&window))->addWidget(page);
    page->addSection(new PageHeader(u"Ideas"_s, u"Search ideas"_s, nullptr));
    page->addSection(new RowList(200, simpleRow));
    window.resize(900, 800);
    Paints paints;
    QCoreApplication::instance()->installEventFilter(&paints);
    showActive(window);
    settle();
    QCoreApplication::instance()->removeEventFilter(&paints);
    ASSERT_FALSE(paints.count.isEmpty());
    for (auto it = paints.count.cbegin(); it != paints.count.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << static_cast<QWidget*>(it.key())->y();
}

// A section put in place now is placed before anything paints: its rows stand where they end up, none
// squeezed into the page's former height for one frame, and the rows made to fill the view with them too.
TEST_F(ListPageTest, ASectionPlacedNowNeedsNoSecondLayout)
{
    QList<QDateTime> dates;
    const QDateTime start(QDate(2026, 12, 14), QTime(18, 0));
    for (int i = 0; i < 40; ++i)
        dates.append(start.addSecs(-i * 3600));
    struct Case {
        const char* name;
        qsizetype before;
        qsizetype after;
    };
    for (const Case& change : {Case{"more", 2, 40}, Case{"fewer", 40, 3}, Case{"first", 0, 40}}) {
        SCOPED_TRACE(change.name);
        ListPage page;
        page.addSection(new PageHeader(u"Ideas"_s, u"Search ideas"_s, nullptr));
        QWidget* old = change.before > 0 ? new DayGroups(dates.mid(0, change.before), simpleRow) : nullptr;
        if (old)
            page.addSection(old);
        page.resize(900, 700);
        showActive(page);
        settle();

        if (old)
            dropSection(old);
        auto* rows = new DayGroups(dates.mid(0, change.after), simpleRow);
        page.addSection(rows);
        rows->show();
        page.placeNow(rows);

        // Before any event: each row made has its own height, one below the other, and they reach
        // past the bottom of the view when there are enough of them.
        const QList<ListRow*> made = rows->findChildren<ListRow*>();
        ASSERT_FALSE(made.isEmpty());
        QList<QRect> placed;
        int bottom = -1;
        for (ListRow* row : made) {
            const QRect at(row->mapTo(page.widget(), QPoint(0, 0)), row->size());
            EXPECT_EQ(at.height(), row->sizeHint().height());
            EXPECT_GT(at.top(), bottom);
            bottom = at.bottom();
            placed.append(at);
        }
        if (change.after > LazyRows::batch) {
            EXPECT_GE(rows->mapTo(page.viewport(), QPoint(0, rows->height())).y(), page.viewport()->height());
        }

        // What the posted layout requests do afterwards moves nothing.
        settle();
        for (qsizetype i = 0; i < placed.size(); ++i)
            EXPECT_EQ(QRect(made.at(i)->mapTo(page.widget(), QPoint(0, 0)), made.at(i)->size()), placed.at(i));
    }
}

// A dark page, as the main window shows its pages, paints the window's ground itself: a scroll step
// moves what is drawn and repaints only the uncovered strip, and the window then shows what a whole
// paint of it shows. A light page lets what is behind it show through.
TEST_F(ListPageTest, ADarkPageScrollsByMovingWhatIsDrawn)
{
    struct Paints final : QObject {
        QSet<QObject*> painted;
        bool eventFilter(QObject* object, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && qobject_cast<ListRow*>(object))
                painted.insert(object);
            return false;
        }
    };
    Backdrop window(Appearance::Dark, Theme::windowGround());
    window.column()->setContentsMargins(0, 0, 0, 0);
    auto* page = new ListPage();
    window.column()->addWidget(page);
    page->addSection(new PageHeader(u"Ideas"_s, u"Search ideas"_s, nullptr));
    page->addSection(new RowList(40, simpleRow));
    window.resize(900, 600);
    showActive(window);
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();  // no blinking cursor in the header
    settle();
    // Every row made first: a step that makes rows lays the list out anew.
    QScrollBar* bar = page->verticalScrollBar();
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->maximum());
        settle();
    }
    bar->setValue(0);
    settle();
    ASSERT_GT(bar->maximum(), 400);
    EXPECT_TRUE(page->widget()->testAttribute(Qt::WA_OpaquePaintEvent));

    for (const int step : {37, 120, -50, 200}) {
        SCOPED_TRACE(step);
        // Rows wholly in the view before and after the step.
        const QRect view = page->viewport()->rect();
        QList<ListRow*> staying;
        for (ListRow* row : page->widget()->findChildren<ListRow*>()) {
            const QRect at(row->mapTo(page->viewport(), QPoint(0, 0)), row->size());
            if (view.contains(at) && view.contains(at.translated(0, -step)))
                staying.append(row);
        }
        ASSERT_FALSE(staying.isEmpty());
        Paints paints;
        QCoreApplication::instance()->installEventFilter(&paints);
        bar->setValue(bar->value() + step);
        settle();
        QCoreApplication::instance()->removeEventFilter(&paints);
        for (ListRow* row : staying)
            EXPECT_FALSE(paints.painted.contains(row)) << row->y();

        const QImage shown = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), fresh.size());
        EXPECT_TRUE(shown == fresh);
    }

    const QColor behind(0xF2, 0xEE, 0xE6);
    Backdrop light(Appearance::Light, behind);
    light.column()->setContentsMargins(0, 0, 0, 0);
    auto* lightPage = new ListPage(true);
    light.column()->addWidget(lightPage);
    light.resize(400, 300);
    showActive(light);
    settle();
    EXPECT_EQ(light.grab().toImage().pixelColor(200, 290), behind);
}

class DayGroupsTest : public KitTest {};

TEST_F(DayGroupsTest, GroupsByDayWithOneLabelPerDayAndNoneWhenEmpty)
{
    DayGroups empty({}, simpleRow);
    EXPECT_EQ(empty.groupCount(), 0);
    EXPECT_TRUE(empty.findChildren<SectionLabel*>().isEmpty());

    const QDateTime noon = QDateTime::currentDateTime();
    const QList<QDateTime> dates = {noon, noon.addSecs(-60), noon.addDays(-1), noon.addSecs(-120)};
    DayGroups groups(dates, simpleRow);
    EXPECT_EQ(groups.groupCount(), 2);
    EXPECT_EQ(groups.builtRows(), 4);
    const QList<SectionLabel*> labels = groups.findChildren<SectionLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.at(0)->text(), ByDay::title(dates.at(0)).toUpper());
}

TEST_F(DayGroupsTest, TenThousandRecordsAreBuiltOnlyAsTheyScrollIntoView)
{
    QList<QDateTime> dates;
    const QDateTime start(QDate(2026, 12, 14), QTime(18, 0));
    for (int i = 0; i < 10000; ++i)
        dates.append(start.addSecs(-i * 600));
    ListPage page;
    auto* groups = new DayGroups(dates, simpleRow);
    page.addSection(groups);
    page.resize(1000, 700);
    showActive(page);
    QCoreApplication::processEvents();
    const qsizetype first = groups->builtRows();
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 200);

    // Scrolling to the end of what exists brings more, still far from all.
    QScrollBar* bar = page.verticalScrollBar();
    for (int step = 0; step < 5; ++step) {
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
    }
    EXPECT_GT(groups->builtRows(), first);
    EXPECT_LT(groups->builtRows(), 2000);
}

TEST_F(DayGroupsTest, AListShorterThanATallViewIsBuiltWhole)
{
    QList<QDateTime> dates;
    const QDateTime start(QDate(2026, 12, 14), QTime(18, 0));
    for (int i = 0; i < 30; ++i)
        dates.append(start.addSecs(-i * 600));
    for (const bool grouped : {true, false}) {
        SCOPED_TRACE(grouped ? "day groups" : "flat rows");
        ListPage page;
        LazyRows* rows = grouped ? static_cast<LazyRows*>(new DayGroups(dates, simpleRow))
                                 : static_cast<LazyRows*>(new RowList(dates.size(), simpleRow));
        EXPECT_LT(rows->builtRows(), 30);  // not all at once
        page.addSection(rows);
        page.resize(1000, 3000);
        showActive(page);
        EXPECT_TRUE(QTest::qWaitFor([rows] { return rows->builtRows() == 30; }, 10000));
        // In order: the flat list's rows are the records' rows one after another.
        if (!grouped)
            EXPECT_EQ(rows->findChildren<ThemedLabel*>().last()->text(), u"Record 29"_s);
    }
}

// Rows are made until they reach half a screen below the view, and hardly beyond: each row more is
// laid out again on every change of the list.
TEST_F(DayGroupsTest, RowsStopSoonAfterHalfAScreenBelowTheView)
{
    ListPage page;
    auto* rows = new RowList(10000, simpleRow);
    page.addSection(rows);
    page.resize(1000, 1400);
    showActive(page);
    const auto wanted = [&] {
        const int viewport = page.viewport()->height();
        return rows->mapFrom(page.viewport(), QPoint(0, viewport)).y() + viewport / 2;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->height() >= wanted(); }, 10000));
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    ASSERT_GT(rows->builtRows(), LazyRows::batch);  // more than the first batch was needed
    qsizetype reaching = 0;  // rows needed to reach that far
    for (QWidget* row : rows->findChildren<ListRow*>()) {
        ++reaching;
        if (row->geometry().bottom() >= wanted())
            break;
    }
    EXPECT_LE(rows->builtRows() - reaching, 2);
}

class DetailPageTest : public KitTest {};

TEST_F(DetailPageTest, WithoutNeighboursTheChevronsAreDisabled)
{
    int back = 0;
    DetailPage page(u"Back to ideas"_s, DetailTitle::fixed(u"Idea"_s), u"Today"_s, std::nullopt,
                    {[&back] { ++back; }, {}, {}}, {}, {}, new QWidget());
    page.resize(900, 600);
    showActive(page);
    EXPECT_FALSE(page.previousButton()->isEnabled());
    EXPECT_FALSE(page.nextButton()->isEnabled());
    QTest::mouseClick(page.previousButton(), Qt::LeftButton);
    QTest::mouseClick(page.nextButton(), Qt::LeftButton);
    EXPECT_EQ(page.backButton()->toolTip(), u"Back to ideas"_s);
    QTest::mouseClick(page.backButton(), Qt::LeftButton);
    EXPECT_EQ(back, 1);

    int previous = 0;
    DetailPage middle(u"Back"_s, DetailTitle::none(), u"x"_s, std::nullopt, {{}, [&previous] { ++previous; }, {}}, {},
                      {}, nullptr);
    EXPECT_TRUE(middle.previousButton()->isEnabled());
    middle.previousButton()->click();
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(middle.previousButton()->toolTip(), u"Previous"_s);
    EXPECT_EQ(middle.nextButton()->toolTip(), u"Next"_s);
}

TEST_F(DetailPageTest, TheSubtitleKeepsItsLengthAndMovesRightWithoutATitle)
{
    const QString subtitle = u"14 December 2026 at 18:04 · 2 min 5 s · transcribing again…"_s;
    DetailPage untitled(u"Back"_s, DetailTitle::none(), subtitle, std::nullopt, {}, {}, {}, nullptr);
    untitled.resize(900, 600);
    showActive(untitled);
    const QRect right = untitled.subtitleLabel()->geometry();
    EXPECT_EQ(right.right(), untitled.width() - 40 - 1);

    DetailPage titled(u"Back"_s, DetailTitle::fixed(QString(u"Very long title "_s).repeated(20)), subtitle,
                      std::nullopt, {}, {}, {}, nullptr);
    titled.resize(600, 600);
    showActive(titled);
    QLabel* shown = titled.subtitleLabel();
    EXPECT_GE(shown->width(), shown->fontMetrics().horizontalAdvance(subtitle));
    EXPECT_EQ(shown->text(), subtitle);
    EXPECT_EQ(shown->geometry().left() - titled.titleLabel()->geometry().right() - 1, DetailPage::titleSpacing);
}

TEST_F(DetailPageTest, AnEditableTitleWritesThroughAndTakesNewTextQuietly)
{
    DetailPage page(u"Back"_s, DetailTitle::editable(QString(), u"Untitled"_s), u"now"_s, std::nullopt, {}, {}, {},
                    nullptr);
    QSignalSpy edited(&page, &DetailPage::titleEdited);
    ASSERT_NE(page.titleField(), nullptr);
    EXPECT_EQ(page.titleField()->placeholderText(), u"Untitled"_s);
    EXPECT_EQ(page.titleField()->font().pointSizeF(), Theme::Fonts::documentTitle().pointSizeF());
    QTest::keyClicks(page.titleField(), u"Tea"_s);
    EXPECT_EQ(edited.size(), 3);
    page.setTitleText(u"Tea time"_s);
    EXPECT_EQ(edited.size(), 3);
    EXPECT_EQ(page.titleField()->text(), u"Tea time"_s);
}

TEST_F(DetailPageTest, DeleteRunsOnlyAfterConfirmingAndThePageStays)
{
    int performed = 0;
    DetailPage page(u"Back"_s, DetailTitle::fixed(u"Idea"_s), u"now"_s,
                    DeleteAction{u"Delete this idea?"_s, u"Gone for good."_s, [&performed] { ++performed; }}, {}, {},
                    [](QMenu& menu) { menu.addAction(u"Copy"_s); }, nullptr);
    page.resize(900, 600);
    showActive(page);
    QMenu menu;
    page.menu()->fill(menu);
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_TRUE(menu.actions().at(1)->isSeparator());
    menu.actions().at(2)->trigger();
    Confirmation::answer(Confirmation::pending(&page), false);
    EXPECT_EQ(performed, 0);
    page.requestDelete();
    Confirmation::answer(Confirmation::pending(&page), true);
    EXPECT_EQ(performed, 1);
    EXPECT_TRUE(page.isVisible());

    DetailPage noDelete(u"Back"_s, DetailTitle::none(), u""_s, std::nullopt, {}, {},
                        [](QMenu& entries) { entries.addAction(u"Copy"_s); }, nullptr);
    QMenu plain;
    noDelete.menu()->fill(plain);
    EXPECT_EQ(plain.actions().size(), 1);
}

class UnderlineTabsTest : public KitTest {};

TEST_F(UnderlineTabsTest, ClickingTheSelectedTabChangesNothingAndAnUnknownSelectionUnderlinesNone)
{
    const auto label = [](const QString& tab) { return tab.toUpper(); };
    UnderlineTabs tabs({u"summary"_s, u"transcript"_s}, u"summary"_s, label);
    tabs.show();
    QSignalSpy changed(&tabs, &UnderlineTabs::selectionChanged);
    tabs.button(u"summary"_s)->click();
    EXPECT_EQ(changed.size(), 0);
    tabs.button(u"transcript"_s)->click();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(tabs.selection(), u"transcript"_s);

    // Sample the underline band under each tab: drawn under the selected one only.
    const auto underlined = [](UnderlineTabs& row, const QString& tab) {
        QAbstractButton* button = row.button(tab);
        const QImage image = button->grab().toImage();
        // The underline band against the gap just above it.
        const int x = image.width() / 2;
        return image.pixelColor(x, image.height() - 1) != image.pixelColor(x, image.height() - 4);
    };
    EXPECT_TRUE(underlined(tabs, u"transcript"_s));
    EXPECT_FALSE(underlined(tabs, u"summary"_s));
    UnderlineTabs none({u"summary"_s, u"transcript"_s}, u"chapters"_s, label);
    none.show();
    EXPECT_FALSE(underlined(none, u"summary"_s));
    EXPECT_FALSE(underlined(none, u"transcript"_s));
    // Selected or not, every tab keeps the same height, so labels never move.
    EXPECT_EQ(tabs.button(u"summary"_s)->height(), tabs.button(u"transcript"_s)->height());
}
