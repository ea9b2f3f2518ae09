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

class IntroTest : public KitTest {};

TEST_F(IntroTest, DemoWaveBarsStayInTheirRangeAndAreSymmetric)
{
    for (double t = 0; t < 20; t += 0.037) {
        for (int i = 0; i < DemoWave::bars; ++i) {
            const double h = DemoWave::barHeight(i, t);
            ASSERT_GE(h, 2);
            ASSERT_LE(h, 18);
        }
        EXPECT_GE(DemoWave::barHeight(0, t), 3.5);
        EXPECT_LE(DemoWave::barHeight(0, t), 6.5);
        EXPECT_LE(DemoWave::barHeight(5, t), 12.1);
    }
    for (int i = 0; i < DemoWave::bars; ++i)
        EXPECT_DOUBLE_EQ(DemoWave::envelope(i), DemoWave::envelope(11 - i));
    EXPECT_GT(DemoWave::envelope(5), DemoWave::envelope(4));
    EXPECT_EQ(DemoWave::barHeight(3, std::nan("")), 2);
    EXPECT_EQ(DemoWave::barHeight(3, INFINITY), 2);
}

TEST_F(IntroTest, DemoWaveTicksOnlyWhileShown)
{
    DemoWave wave;
    EXPECT_FALSE(wave.isTicking());
    wave.show();
    EXPECT_TRUE(wave.isTicking());
    wave.hide();
    EXPECT_FALSE(wave.isTicking());
}

TEST_F(IntroTest, DemoWaveWakesOnlyForTicksThatMoveABarByAPixel)
{
    DemoWave::Frame shown{};
    DemoWave::Frame next = shown;
    next[7] = 3;  // three quarters of a pixel: not seen
    EXPECT_FALSE(DemoWave::movedAPixel(shown, next));
    next[7] = -4;
    EXPECT_TRUE(DemoWave::movedAPixel(shown, next));

    constexpr double tick = DemoWave::tickMilliseconds / 1000.0;
    int skipped = 0;
    for (const qreal ratio : {1.0, 2.0}) {
        for (int step = 0; step < 400; ++step) {
            const double seconds = 789'000'000.0 + step * 0.0371;
            const DemoWave::Frame now = DemoWave::frameAt(seconds, ratio);
            const int ticks = DemoWave::ticksUntilMoved(now, seconds, ratio);
            ASSERT_GE(ticks, 1);
            ASSERT_LE(ticks, DemoWave::lookahead);
            // No tick before the one woken for shows a move; that one does unless the wait ran out.
            for (int earlier = 1; earlier < ticks; ++earlier)
                EXPECT_FALSE(DemoWave::movedAPixel(now, DemoWave::frameAt(seconds + earlier * tick, ratio)))
                    << seconds << " " << earlier;
            if (ticks < DemoWave::lookahead)
                EXPECT_TRUE(DemoWave::movedAPixel(now, DemoWave::frameAt(seconds + ticks * tick, ratio)));
            skipped += ticks > 1;
        }
    }
    // At one device pixel a share of the ticks shows no move and is not woken for.
    EXPECT_GT(skipped, 40);
}

TEST_F(IntroTest, DemoWavePaintsTheGlassBehindItself)
{
    // The wave paints all of its pixels, so what lies behind it must come from its own copy.
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette colours = page.palette();
    colours.setColor(QPalette::Window, QColor(246, 246, 248));
    page.setPalette(colours);
    auto* demo = new DictationDemo(&page);
    demo->move(10, 10);
    demo->adjustSize();
    page.resize(demo->width() + 20, demo->height() + 20);
    page.show();
    QCoreApplication::processEvents();
    auto* wave = demo->findChild<DemoWave*>();
    ASSERT_NE(wave, nullptr);
    EXPECT_TRUE(wave->testAttribute(Qt::WA_OpaquePaintEvent));
    const QImage image = page.grab().toImage();
    const QPoint corner = wave->mapTo(&page, QPoint(0, 0));
    // The wave's top row, above every bar, against the glass just left of the wave.
    const QColor glass = image.pixelColor(corner.x() - 2, corner.y());
    for (int x = 0; x < wave->width(); x += 3) {
        const QColor under = image.pixelColor(corner.x() + x, corner.y());
        EXPECT_NEAR(under.red(), glass.red(), 3) << x;
        EXPECT_NEAR(under.alpha(), glass.alpha(), 3) << x;
    }
}

TEST_F(IntroTest, ALevelBarFrameLooksAsBarsPaintedOverItsBackdrop)
{
    for (const qreal ratio : {1.0, 2.0}) {
        for (const double opacity : {1.0, 0.45}) {
            // A see-through backdrop, so the blend's handling of alpha shows too.
            QImage backdrop(QSize(46, 18) * ratio, QImage::Format_ARGB32_Premultiplied);
            backdrop.setDevicePixelRatio(ratio);
            backdrop.fill(QColor(40, 60, 80, 140));
            const double stepsPerPoint = 4 * ratio;
            LevelBarFrame::Steps steps{};
            for (int i = 0; i < LevelBarFrame::bars; ++i)
                steps[std::size_t(i)] = i * 7 - 3;  // from below nothing to above the frame's height
            LevelBarFrame bars;
            const QImage frame = bars.compose(backdrop, steps, stepsPerPoint, opacity);

            // As the bars were drawn before: each in an image of its own, copied over the backdrop.
            QImage painted = backdrop.copy();
            QPainter painter(&painted);
            painter.setOpacity(opacity);
            for (int i = 0; i < LevelBarFrame::bars; ++i) {
                const double h = std::clamp(steps[std::size_t(i)] / stepsPerPoint, 0.0, double(LevelBarFrame::height));
                QImage bar(QSize(LevelBarFrame::barWidth, LevelBarFrame::height) * ratio,
                           QImage::Format_ARGB32_Premultiplied);
                bar.setDevicePixelRatio(ratio);
                bar.fill(Qt::transparent);
                QPainter drawing(&bar);
                drawing.setRenderHint(QPainter::Antialiasing);
                drawing.setPen(Qt::NoPen);
                drawing.setBrush(Qt::white);
                drawing.drawRoundedRect(QRectF(0, (LevelBarFrame::height - h) / 2, LevelBarFrame::barWidth, h), 1, 1);
                drawing.end();
                painter.drawImage(QPointF(i * LevelBarFrame::pitch, 0), bar);
            }
            painter.end();
            ASSERT_EQ(frame.size(), painted.size());
            int lit = 0;
            for (int y = 0; y < frame.height(); ++y) {
                for (int x = 0; x < frame.width(); ++x) {
                    const QRgb got = frame.pixel(x, y);
                    const QRgb want = painted.pixel(x, y);
                    lit += got != backdrop.pixel(x, y);
                    ASSERT_NEAR(qRed(got), qRed(want), 2) << ratio << " " << x << "," << y;
                    ASSERT_NEAR(qAlpha(got), qAlpha(want), 2) << ratio << " " << x << "," << y;
                }
            }
            EXPECT_GT(lit, 100 * ratio * ratio);
        }
    }
}

TEST_F(IntroTest, AFrameCopiedStraightIntoAnImageReadsAsAPainterCopiesIt)
{
    for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
        for (const qreal ratio : {1.0, 2.0}) {
            QImage frame(QSize(46, 18) * ratio, QImage::Format_ARGB32_Premultiplied);
            frame.setDevicePixelRatio(ratio);
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < frame.width(); ++x)
                    frame.setPixel(x, y, qPremultiply(qRgba(x * 5, y * 13, 90, 60 + x * 4)));
            QImage painted(QSize(80, 40) * ratio, format);
            painted.setDevicePixelRatio(ratio);
            painted.fill(QColor(200, 30, 30));
            QImage copied = painted.copy();
            // Two parts of the widget, at an offset within the window; the first runs past its edge.
            const QPoint offset(13, 9);
            const QRegion region = QRegion(-4, 0, 24, 30) + QRegion(30, 4, 16, 6);
            QPainter painter(&painted);
            painter.setClipRegion(region.intersected(QRect(0, 0, 46, 18)).translated(offset));
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QPointF(offset), frame);
            painter.end();
            ASSERT_TRUE(LevelBarFrame::copyInto(&copied, offset, region, frame));
            EXPECT_EQ(copied, painted) << format << " " << ratio;
        }
    }
    // What it cannot copy exactly it leaves to a painter.
    QImage frame(QSize(69, 27), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(1.5);
    QImage window(QSize(120, 60), QImage::Format_ARGB32_Premultiplied);
    window.setDevicePixelRatio(1.5);
    EXPECT_FALSE(LevelBarFrame::copyInto(&window, {}, QRect(0, 0, 46, 18), frame));
    QImage whole(QSize(46, 18), QImage::Format_ARGB32_Premultiplied);
    QImage grey(QSize(80, 40), QImage::Format_Grayscale8);
    EXPECT_FALSE(LevelBarFrame::copyInto(&grey, {}, QRect(0, 0, 46, 18), whole));
    QPixmap pixmap(80, 40);
    EXPECT_FALSE(LevelBarFrame::copyInto(&pixmap, {}, QRect(0, 0, 46, 18), whole));
}

TEST_F(IntroTest, ShortcutSentenceLeavesOutAnEmptyBeforeButKeepsAnEmptyAfter)
{
    ShortcutSentence withoutBefore(QString(), {u"Ctrl"_s, u"D"_s}, QString());
    const QList<QLabel*> texts = withoutBefore.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts.first()->text().isEmpty());
    withoutBefore.adjustSize();
    EXPECT_LT(withoutBefore.findChild<ShortcutKeys*>()->x(), texts.first()->x());

    ShortcutSentence full(u"Hold"_s, {u"Alt"_s}, u"to dictate"_s);
    EXPECT_EQ(full.findChildren<QLabel*>(Qt::FindDirectChildrenOnly).size(), 2);
}

TEST_F(IntroTest, ALongSentenceWrapsItsClosingTextInANarrowCard)
{
    const QString after = u"say what you need to do, and press it again. Say the status too, if you want."_s;
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* card = new IntroCard(u"Say a task, move it along"_s, new TaskDemo(),
                               new ShortcutSentence(u"Press"_s, {u"Left Alt"_s, u"Left Shift"_s, u"W"_s}, after));
    layout->addWidget(card);
    layout->addStretch(1);
    // Far narrower than the sentence on one line: the card must not demand that width.
    EXPECT_LT(host.minimumSizeHint().width(), 700);
    host.resize(700, 400);
    host.show();
    QCoreApplication::processEvents();
    auto* sentence = card->findChild<ShortcutSentence*>();
    QLabel* rest = sentence->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).last();
    EXPECT_EQ(rest->text(), after);
    EXPECT_LE(card->geometry().right(), host.width());
    EXPECT_LE(sentence->mapTo(card, QPoint(sentence->width(), 0)).x(), card->width());
    const int oneLine = rest->fontMetrics().height();
    EXPECT_GT(rest->height(), oneLine * 3 / 2);
    // Wide enough, it stays on one line.
    host.resize(1600, 400);
    QCoreApplication::processEvents();
    EXPECT_LT(rest->height(), oneLine * 3 / 2);
}

TEST_F(IntroTest, TheWhiteTitleHasADarkGroundOnALightPageAsOnADarkOne)
{
    for (const auto& [appearance, pageColour] : {std::pair{Appearance::Light, QColor(246, 246, 248)},
                                                 std::pair{Appearance::Dark, QColor(30, 30, 32)}}) {
        QWidget page;
        setAppearance(&page, appearance);
        page.setAutoFillBackground(true);
        QPalette colours = page.palette();
        colours.setColor(QPalette::Window, pageColour);
        page.setPalette(colours);
        auto* card = new IntroCard(u"Ideas"_s, nullptr, introMessage(u"Say it."_s), &page);
        card->setGeometry(10, 10, 400, 120);
        page.resize(420, 140);
        page.show();
        QCoreApplication::processEvents();
        const QImage image = page.grab().toImage();
        // Just left of the title, inside the card.
        const QRect title = card->titleLabel()->geometry().translated(card->pos());
        const QColor ground = image.pixelColor(title.left() - 6, title.center().y());
        EXPECT_LT(ground.lightnessF(), 0.25) << (appearance == Appearance::Light ? "light" : "dark");
    }
}

TEST_F(IntroTest, DemoCircleFillsWithItsTintOrFaintWhite)
{
    EXPECT_EQ(DemoCircle(u"pause.fill"_s).discFill(), Theme::white(0.14));
    const QColor red(255, 69, 58, 128);
    EXPECT_EQ(DemoCircle(u"stop.fill"_s, red).discFill(), red);
}

TEST_F(IntroTest, ALongMessageWrapsAndTheCardGrows)
{
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* shortCard = new IntroCard(u"Ideas"_s, new IdeaDemo(), introMessage(u"Say it."_s));
    auto* longCard = new IntroCard(u"Ideas"_s, new IdeaDemo(), introMessage(QString(u"Say it and keep it. "_s).repeated(30)));
    layout->addWidget(shortCard);
    layout->addWidget(longCard);
    layout->addStretch(1);
    host.resize(800, 600);
    host.show();
    QCoreApplication::processEvents();
    EXPECT_GT(longCard->height(), shortCard->height());
    EXPECT_EQ(longCard->titleLabel()->height(), shortCard->titleLabel()->height());
}
