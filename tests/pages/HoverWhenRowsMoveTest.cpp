// Hover when rows move under a still pointer, against a real X server and window manager: this
// program starts its own Xvfb (1600 x 900) and openbox, and moves the pointer and turns the wheel
// through XTest as a user does. A new screenshot lands under the resting pointer, and a long request
// fold is scrolled by the wheel: whatever moved, exactly one row (the one under the pointer) looks
// hovered, and none once the pointer has left the list.
#include "RequestsFixture.h"

#include "capture/SplitDesktop.h"
#include "pages/MediaLibraryView.h"
#include "pages/MediaRow.h"
#include "pages/RequestFold.h"
#include "ui/ListPage.h"
#include "ui/Rows.h"

#include <QScreen>
#include <QScrollBar>

#include <algorithm>

#include <functional>

// Last: the X11 headers define names that Qt uses.
#include "PointerHand.h"

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

// Every row of the page that shows a hover, by name, as the page holds them now.
struct PageRow {
    QString name;
    ListRow* row;
};
using RowsOf = std::function<QList<PageRow>()>;

QStringList hoveredIn(const QList<PageRow>& rows)
{
    QStringList names;
    for (const PageRow& shown : rows)
        if (shown.row->isHovering())
            names.append(shown.name);
    return names;
}

// The rows whose place on the screen holds the pointer: what a user sees under it.
QStringList underThePointer(const Hand& hand, const QList<PageRow>& rows)
{
    QStringList names;
    for (const PageRow& shown : rows) {
        if (!shown.row->isVisible())
            continue;
        // Only the part of a row its scroll area shows is under anything.
        const QRect visible = shown.row->visibleRegion().boundingRect();
        if (!visible.isEmpty() && QRect(hand.globalOf(shown.row, visible.topLeft()), visible.size()).contains(hand.at()))
            names.append(shown.name);
    }
    return names;
}

// Waits until exactly the row under the pointer looks hovered; a failure names both sides.
::testing::AssertionResult onlyTheRowUnderThePointerIsHovered(const Hand& hand, const RowsOf& rows)
{
    QStringList hovered;
    QStringList under;
    const bool settled = QTest::qWaitFor([&] {
        hovered = hoveredIn(rows());
        under = underThePointer(hand, rows());
        return under.size() == 1 && hovered == under;
    }, 3000);
    if (settled)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "hovered: [" << hovered.join(u", "_s).toStdString()
                                         << "]; under the pointer: [" << under.join(u", "_s).toStdString() << ']';
}

::testing::AssertionResult noRowIsHovered(const RowsOf& rows)
{
    QStringList hovered;
    if (QTest::qWaitFor([&] { return (hovered = hoveredIn(rows())).isEmpty(); }, 3000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "still hovered: " << hovered.join(u", "_s).toStdString();
}

// Off the window, on the desktop beside it: to its right where the screen has room, else to its left
// or below it.
QPoint besideTheWindow(const Hand& hand, const QWidget& window)
{
    const QRect placed(hand.globalOf(&window, {0, 0}), window.size());
    const QRect screen = window.screen()->geometry();
    if (placed.right() + 40 < screen.right())
        return {placed.right() + 40, placed.center().y()};
    if (placed.left() - 40 > screen.left())
        return {placed.left() - 40, placed.center().y()};
    return {placed.center().x(), std::min(placed.bottom() + 40, screen.bottom() - 1)};
}

class HoverWhenRowsMove : public RequestsFixture {
protected:
    void SetUp() override
    {
        RequestsFixture::SetUp();
        Motion::setEnabled(true);  // rows and folds move as a user sees them
    }
};

TEST_F(HoverWhenRowsMove, ANewScreenshotLandingUnderTheRestingPointerIsTheOneRowHovered)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
    QList<MediaRecord> records;
    for (int i = 0; i < 7; ++i) {
        MediaRecord made = record(MediaKind::Screenshot, u"shot-%1.png"_s.arg(i), i + 1);
        made.title = u"Screenshot %1"_s.arg(i);
        records.append(made);
    }
    std::unique_ptr<MediaLibrary> store = open(MediaKind::Screenshot, records);
    auto* view = new MediaLibraryView(*store, coordinator, clock);
    window.show(view);
    settle();
    const RowsOf rows = [&] {
        QList<PageRow> shown;
        for (const MediaRecord& made : store->records()) {
            if (MediaRow* row = view->row(made.id))
                shown.append({made.title.value_or(QFileInfo(made.path).fileName()), row->itemRow()});
        }
        return shown;
    };
    Hand hand(window.root);
    ASSERT_EQ(rows().size(), 7);
    // Resting on the newest row, where the next screenshot lands.
    hand.moveTo(hand.centreOf(rows().at(0).row));
    ASSERT_TRUE(onlyTheRowUnderThePointerIsHovered(hand, rows));
    ASSERT_EQ(hoveredIn(rows()), QStringList{u"Screenshot 0"_s});

    for (int landed = 1; landed <= 2; ++landed) {
        SCOPED_TRACE(landed);
        const std::optional<MediaRecord> added = store->add(makeFile(root.path() + u"/Shots/new-%1.png"_s.arg(landed)), false);
        ASSERT_TRUE(added);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->row(added->id) && view->row(added->id)->isVisible(); }, 5000));
        // The pointer has not moved: the row that came under it looks hovered, and only that one.
        EXPECT_TRUE(onlyTheRowUnderThePointerIsHovered(hand, rows));
        EXPECT_EQ(underThePointer(hand, rows()), QStringList{u"new-%1.png"_s.arg(landed)});
    }
    // On to another row, and the hover goes with the pointer alone.
    hand.moveTo(hand.centreOf(rows().at(4).row));
    EXPECT_TRUE(onlyTheRowUnderThePointerIsHovered(hand, rows));
    hand.moveTo(hand.centreOf(rows().at(2).row));
    EXPECT_TRUE(onlyTheRowUnderThePointerIsHovered(hand, rows));
    // Another lands while the pointer rests on a row further down: the rows slide on under it.
    const std::optional<MediaRecord> third = store->add(makeFile(root.path() + u"/Shots/new-3.png"_s), false);
    ASSERT_TRUE(third);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->row(third->id) && view->row(third->id)->isVisible(); }, 5000));
    EXPECT_TRUE(onlyTheRowUnderThePointerIsHovered(hand, rows));
    // Out of the list and the window: nothing looks hovered.
    hand.moveTo(besideTheWindow(hand, window.root));
    EXPECT_TRUE(noRowIsHovered(rows));
}

TEST_F(HoverWhenRowsMove, AFoldScrolledByTheWheelLeavesOnlyTheRowUnderThePointerHovered)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
    account.links = {requestLink(u"long"_s, u"Bug reports"_s), requestLink(u"short"_s, u"Onboarding"_s)};
    QList<MediaRecord> shots;
    for (int i = 0; i < 40; ++i)
        shots.append(sent(MediaKind::Screenshot, u"long"_s, i + 1, u"Report %1"_s.arg(i)));
    shots.append(sent(MediaKind::Screenshot, u"short"_s, 50, u"Welcome"_s));
    openLibraries(shots);
    RequestsView* view = showPage();
    if (!view->open().contains(u"long"_s))
        view->toggleOpen(u"long"_s);
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->fold(u"long"_s) && !view->fold(u"long"_s)->rows().isEmpty(); }, 5000));
    const RowsOf rows = [&] {
        QList<PageRow> shown;
        for (const QString& slug : {u"long"_s, u"short"_s}) {
            RequestFold* fold = view->fold(slug);
            if (!fold)
                continue;
            shown.append({u"fold "_s + slug, fold->header()});
            for (MediaRow* row : fold->rows())
                shown.append({row->record().title.value_or(QString()), row->itemRow()});
        }
        return shown;
    };
    QScrollBar* scroll = view->list()->verticalScrollBar();
    Hand hand(window.root);
    // Resting on an item row of the open fold, in the middle of the window.
    QWidget* resting = nullptr;
    for (const PageRow& shown : rows()) {
        const QPoint centre = shown.row->mapTo(&window.root, shown.row->rect().center());
        if (shown.name.startsWith(u"Report"_s) && centre.y() > window.root.height() / 2) {
            resting = shown.row;
            break;
        }
    }
    ASSERT_NE(resting, nullptr);
    hand.moveTo(hand.centreOf(resting));
    ASSERT_TRUE(onlyTheRowUnderThePointerIsHovered(hand, rows));

    // Down the fold a few notches at a time, then back up; the pointer never moves.
    for (const int notches : {2, 3, 5, -4, -6}) {
        SCOPED_TRACE(testing::Message() << "wheel " << notches);
        const int before = scroll->value();
        hand.turnWheel(notches);
        ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->value() != before; }, 5000)) << "the list did not scroll";
        // Until the scroll has come to rest.
        int last = -1;
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::exchange(last, scroll->value()) == scroll->value(); }, 5000));
        QTest::qWait(100);
        EXPECT_TRUE(onlyTheRowUnderThePointerIsHovered(hand, rows));
    }
    // Out of the list, over the window's edge beside it, then off the window.
    hand.moveTo(besideTheWindow(hand, window.root));
    EXPECT_TRUE(noRowIsHovered(rows));
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnWholeDesktop(argc, argv);
}
