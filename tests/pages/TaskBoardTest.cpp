/*
 * Tests the task board with real widgets on a real store, and the box painting under its cards and
 * columns. The fixture writes tasks as remote records, the model chooses what each column shows,
 * and a board is then assembled from those lists. A board holds the lists as they were when it was
 * built, so a change in the model is checked on a new board. Drops and clicks go straight to the
 * widgets, while order and selection are read back from the store and the model. The painting
 * tests draw the same box by plain path fills and compare pixels.
 */
#include "pages/TaskCard.h"
#include "pages/PageSupport.h"
#include "pages/TasksViewModel.h"

#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "stores/FakeClipTranscriber.h"
#include "stores/FakeRecordTitler.h"
#include "support/FakeSyncEngine.h"
#include "ui/CorvaneButton.h"
#include "ui/Motion.h"
#include "ui/SelectionControls.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

class TaskBoardTest : public ::testing::Test {
protected:
    TaskBoardTest()
        : defaults(root.filePath(u"defaults.json"_s)),
          store(root.filePath(u"Corvane"_s), VoiceStoreServices{sync, transcriber, &titler, &clock}),
          model(store, defaults, clock)
    {
        // The switch is static, so it outlives this fixture; the destructor turns motion on again
        // for the tests that follow.
        Motion::setEnabled(false);
        defaults.set(TasksViewModel::viewKey, u"board"_s);
    }
    ~TaskBoardTest() override { Motion::setEnabled(true); }

    // Writes a task through the store's remote entry point, as encoded JSON, and returns its id.
    // Within a status a higher rank stands first, so ranks 2 and 1 give the order in which a
    // test's tasks are listed.
    QString put(const QString& title, const QString& text, TaskStatus status, double rank, qint64 movedSecondsAgo = 0)
    {
        const QString id = json::newIdentifier();
        // The age is subtracted from the manual clock: 8 * 86400 seconds before 1 May 09:00 is 23
        // April 09:00. The one instant fills all three time fields of the record.
        const QDateTime moved = clock.now().addSecs(-movedSecondsAgo);
        TaskRecord record{id, moved, moved, title, text, std::nullopt, status, rank, moved};
        store.applyRemote(id, json::encode(*record.toJson(), json::Format::Compact));
        return id;
    }

    // The board as the page assembles it from the model.
    QWidget* board(QList<TaskCard*>* cardsOut = nullptr, QList<TaskBoardColumn*>* columnsOut = nullptr)
    {
        // Has no parent, so the caller must take it over, with a unique_ptr or by adding it to a
        // layout. Deleting it deletes the columns too, because the row layout makes them its
        // children.
        auto* across = new QWidget();
        auto* row = new QHBoxLayout(across);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(14);
        for (const TaskStatus status : allTaskStatuses) {
            // Done shows the model's limited board list, while the other statuses show all their
            // tasks. The column below still gets the full number as its count, so the count and
            // the cards can differ.
            const QList<TaskRecord> shown = status == TaskStatus::Done ? model.boardDone() : model.tasks(status);
            // The list is captured by value because the column may call this again after the loop
            // has moved on. Only the pointer to the caller's card list is captured, so that list
            // must outlive the board.
            const auto makeCard = [this, shown, status, cardsOut](qsizetype index) -> QWidget* {
                const TaskRecord& task = shown.at(index);
                // The drop handler names this task, which places a dropped task just above it. The
                // open handler takes its own copy of the id, as the record reference ends with
                // this call.
                auto* card = new TaskCard(task, store, {}, model.hit(task), model.rowSelection(task),
                                          model.drop(status, task.id, false), [this, id = task.id] { opened = id; });
                if (cardsOut)
                    *cardsOut << card;
                return card;
            };
            std::optional<std::pair<int, std::function<void()>>> showAll;
            // The number offered is the whole Done total, not how many are hidden: one recent and
            // one old task give 2.
            if (status == TaskStatus::Done && model.offersShowAll())
                showAll = std::pair{int(model.tasks(TaskStatus::Done).size()), [this] { model.showAllDone(); }};
            // The two handlers differ only in the last flag: false puts a dropped task at the top
            // of the status, for the header, and true at the bottom, for the foot area.
            auto* column = new TaskBoardColumn(status, int(model.tasks(status).size()), shown.size(), makeCard, showAll,
                                               model.drop(status, std::nullopt, false), model.drop(status, std::nullopt, true));
            row->addWidget(column, 1, Qt::AlignTop);
            if (columnsOut)
                *columnsOut << column;
        }
        return across;
    }
    // Reads the order from the store, so a drop is judged by what was stored and not by what the
    // cards show.
    QStringList titles(TaskStatus status) const
    {
        QStringList out;
        for (const TaskRecord& record : store.records(status))
            out << record.title;
        return out;
    }

    // The order of these members matters: the folder, fakes, clock and defaults are handed to the
    // store and the model, so they must be constructed before them and destroyed after them.
    QTemporaryDir root;
    FakeSyncEngine sync;
    FakeClipTranscriber transcriber;
    FakeRecordTitler titler;
    ManualClock clock{QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC)};
    Defaults defaults;
    TaskStore store;
    TasksViewModel model;
    // Id of the card last opened by a click; it stays empty while clicks only toggle the
    // selection.
    QString opened;
};

// Sends the enter and drop events directly, with no real drag and no hit testing. The drop is sent
// even if the enter was refused, so the target's drop handling has to turn bad text away by
// itself. The payload can live on the stack because sendEvent returns only after the event is
// handled.
void dropOn(QWidget* target, const QString& text)
{
    QMimeData payload;
    payload.setText(text);
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

}  // namespace

TEST_F(TaskBoardTest, CardsHeadersAndTheFootAreaHandDropsToThePage)
{
    // By rank A stands above B, and D above E. Columns are filled from left to right, so the cards
    // come out as A, B, D, E and cards[3] is E.
    const QString a = put(u"A"_s, {}, TaskStatus::Backlog, 2);
    const QString b = put(u"B"_s, {}, TaskStatus::Backlog, 1);
    const QString d = put(u"D"_s, {}, TaskStatus::Doing, 2);
    put(u"E"_s, {}, TaskStatus::Doing, 1);
    QList<TaskCard*> cards;
    QList<TaskBoardColumn*> columns;
    // Declared after the two lists, so the board goes first and its callbacks never hold a pointer
    // to a dead list. It is not rebuilt between the drops, so the indexes keep naming the same
    // cards.
    std::unique_ptr<QWidget> shown(board(&cards, &columns));
    ASSERT_EQ(cards.size(), 4);

    dropOn(cards[3], a);  // onto E: just above it
    EXPECT_EQ(titles(TaskStatus::Doing), (QStringList{u"D"_s, u"A"_s, u"E"_s}));
    dropOn(columns[1]->findChild<TaskColumnHeader*>(), b);  // header: top
    EXPECT_EQ(titles(TaskStatus::Doing), (QStringList{u"B"_s, u"D"_s, u"A"_s, u"E"_s}));
    // D is already in Doing, so this is a move within one status: it leaves second place and lands
    // after E.
    dropOn(columns[1]->footArea(), d);  // foot: bottom
    EXPECT_EQ(titles(TaskStatus::Doing), (QStringList{u"B"_s, u"A"_s, u"E"_s, u"D"_s}));
    // Text that names no task must move nothing, even over a valid target.
    dropOn(columns[0]->footArea(), u"plain words"_s);
    EXPECT_EQ(titles(TaskStatus::Doing), (QStringList{u"B"_s, u"A"_s, u"E"_s, u"D"_s}));
    // An enter event can show the line above a card, so the drop has to take it away again.
    EXPECT_FALSE(cards[3]->dropLine()->isLineVisible());
}

TEST_F(TaskBoardTest, AClickOpensOrTogglesAndShowAllCountsEveryDoneTask)
{
    const QString a = put(u"A"_s, {}, TaskStatus::Backlog, 1);
    // Eight days old against one minute: the first falls outside what the board shows of Done, the
    // second inside.
    put(u"Old"_s, {}, TaskStatus::Done, 2, 8 * 86400);
    put(u"New"_s, {}, TaskStatus::Done, 1, 60);
    {
        QList<TaskCard*> cards;
        QList<TaskBoardColumn*> columns;
        std::unique_ptr<QWidget> shown(board(&cards, &columns));
        ASSERT_EQ(cards.size(), 2);  // the old done task is outside the window
        QTest::mouseClick(cards[0], Qt::LeftButton, {}, QPoint(40, 10));
        EXPECT_EQ(opened, a);
        // Asserted before it is used, since a column without the offer returns null here, as
        // Backlog does below.
        ASSERT_TRUE(columns[2]->showAllButton());
        EXPECT_EQ(columns[2]->showAllButton()->text(), u"Show all (2)"_s);
        EXPECT_FALSE(columns[0]->showAllButton());
        // The click changes the model, whose list now holds both tasks. The board built further
        // down is the one that shows all three cards.
        columns[2]->showAllButton()->click();
        EXPECT_EQ(model.boardDone().size(), 2);
    }
    // Selection state is read while a board is built, so the toggle has to come before the second
    // board for its cards to behave as in selecting mode.
    model.toggle(a);
    QList<TaskCard*> cards;
    QList<TaskBoardColumn*> columns;
    std::unique_ptr<QWidget> shown(board(&cards, &columns));
    EXPECT_EQ(cards.size(), 3);
    EXPECT_FALSE(columns[2]->showAllButton());
    // The first click left A's id here; without clearing it the check below could not tell that
    // nothing was opened.
    opened.clear();
    QTest::mouseClick(cards[0], Qt::LeftButton, {}, QPoint(40, 10));  // selecting: toggles
    EXPECT_TRUE(opened.isEmpty());
    // A was the only selected task, so the second toggle empties the selection.
    EXPECT_TRUE(model.selection().isEmpty());
}

TEST_F(TaskBoardTest, BoardRendersInBothAppearances)
{
    // The macro has to expand to a string literal, as QStringLiteral takes nothing else.
    const QDir renders(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
    // Making "." creates the render folder itself, along with missing parents.
    ASSERT_TRUE(renders.mkpath(u"."_s));
    put(u"Plan the offsite"_s, u"Venue, agenda and the travel budget for twelve people"_s, TaskStatus::Backlog, 2);
    const QString selected = put(u"Renew the domain"_s, {}, TaskStatus::Backlog, 1);
    put(u"Send the proposal to Dact"_s, u"Include the revised timeline"_s, TaskStatus::Doing, 1);
    put(u"Ship the release notes"_s, {}, TaskStatus::Done, 2, 3600);
    // Nine days old, so it gets no card and the Done column is drawn with its offer to show all.
    put(u"Old retro notes"_s, {}, TaskStatus::Done, 1, 9 * 86400);
    model.toggle(selected);
    // Each pass builds a new window and board, so nothing from the light picture carries over into
    // the dark one.
    for (const auto& [appearance, suffix, background] :
         {std::tuple{Appearance::Light, u"light"_s, QColor(236, 236, 238)},
          std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
        QWidget window;
        setAppearance(&window, appearance);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, background);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(900, 420);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(40, 24, 40, 24);
        QList<TaskCard*> cards;
        layout->addWidget(board(&cards));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // This is the selected card, so the picture shows the selection tint and the drop line
        // together.
        cards[1]->dropLine()->setLineVisible(true);
        // Handling one event can queue another, so a few rounds let layout and painting settle
        // before the grab.
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().toImage().save(renders.filePath(u"task-board-"_s + suffix + u".png"_s)));

        // A dragged card shows on the window's own opaque surface, its text readable, not as a pale box.
        const QImage preview = page::dragPreview(cards[0], TaskCard::cornerRadius).toImage();
        EXPECT_TRUE(preview.save(renders.filePath(u"task-drag-"_s + suffix + u".png"_s)));
        // The point is in logical pixels and the image in device pixels, hence the factor: for a
        // card 90 high at ratio 2, (4, 45) becomes (8, 90). Four pixels from the left edge is past
        // the border.
        const QColor fill = preview.pixelColor(QPoint(4, cards[0]->height() / 2) * preview.devicePixelRatio());
        EXPECT_EQ(fill.alpha(), 255);
        // Compares lightness on a scale of 0 to 1, so text and surface must lie more than half the
        // scale apart in both appearances.
        EXPECT_GT(std::abs(fill.lightnessF() - Theme::Colors::textPrimary.resolve(appearance).lightnessF()), 0.5);
    }
}

namespace {

// The same box as one pair of path fills, as it would be painted without kept strips.
QImage framedByPaths(QSize size, qreal ratio, const QRect& box, qreal radius, const QColor& fill, const QColor& border)
{
    // The size is in device pixels and everything drawn afterwards in logical ones. The images
    // under test use the same product, so rounding agrees too: 163 lines at 1.5 give 244.5,
    // rounded alike in both.
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // As a QRectF the right edge is x + width, 307 for this box at 7 with width 300, whereas
    // QRect::right() would give 306.
    const QRectF outer(box);
    const QRectF inner = outer.adjusted(1, 1, -1, -1);
    QPainterPath ring;
    // With the odd-even rule the inner rectangle cuts a hole, leaving only the ring between the
    // two outlines.
    ring.setFillRule(Qt::OddEvenFill);
    // The radius is that of the middle of the one-pixel border. A radius of 10 gives 10.5 outside
    // and 9.5 inside, which keeps the border one pixel thick round the corners.
    ring.addRoundedRect(outer, radius + 0.5, radius + 0.5);
    ring.addRoundedRect(inner, radius - 0.5, radius - 0.5);
    QPainterPath inside;
    inside.addRoundedRect(inner, radius - 0.5, radius - 0.5);
    // The fill stops at the border's inner edge. Both colours can be translucent, so a fill
    // reaching further would show through the border.
    painter.fillPath(inside, fill);
    painter.fillPath(ring, border);
    return image;
}

// Returns the widest gap in a single channel over all pixels, alpha included, and 0 for equal
// images. It walks the size of the first image, so the second must be at least as large.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}

}  // namespace

TEST(FramedBox, KeptStripsPaintTheSameBoxAsItsPathsAtEveryHeightAndOnlyTheExposedLines)
{
    struct Case {
        int height;
        qreal radius;
        qreal ratio;
    };
    // Too short for strips, exactly two corners tall, a card, and columns that end part-way into a strip.
    const Case cases[] = {{20, 10, 1}, {24, 10, 1}, {90, 10, 1}, {90, 10, 2}, {1000, 16, 1}, {1001, 16, 2}, {143, 16, 1.5}};
    // Both colours are translucent, so a line painted twice comes out denser and a missed one
    // stays clear; opaque colours would hide the overlap.
    const QColor fill = QColor::fromRgbF(0.2f, 0.5f, 1.0f, 0.14f);
    const QColor border = QColor::fromRgbF(1, 1, 1, 0.09f);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.height);
        SCOPED_TRACE(each.ratio);
        const QSize size(320, each.height + 20);
        // Leaves 7 clear pixels on the left, 13 on the right and 10 above and below, so painting
        // outside the box shows up as a difference.
        const QRect box(7, 10, 300, each.height);
        const QImage expected = framedByPaths(size, each.ratio, box, each.radius, fill, border);

        QImage painted(size * each.ratio, QImage::Format_ARGB32_Premultiplied);
        painted.setDevicePixelRatio(each.ratio);
        painted.fill(Qt::transparent);
        {
            QPainter painter(&painted);
            paintFramedBox(painter, box, QRect(QPoint(0, 0), size), each.radius, fill, border);
        }
        // One level per channel is allowed for rounding, since the pieces are blended by another
        // route than the paths.
        EXPECT_LE(largestDifference(painted, expected), 1);

        // A paint of a band of lines leaves the lines well outside it alone.
        const QRect band(0, size.height() / 2 - 10, size.width(), 20);
        QImage partial(size * each.ratio, QImage::Format_ARGB32_Premultiplied);
        partial.setDevicePixelRatio(each.ratio);
        partial.fill(Qt::transparent);
        {
            QPainter painter(&partial);
            paintFramedBox(painter, box, band, each.radius, fill, border);
        }
        // The band's middle line, in device pixels: at height 1001 and ratio 2 the band covers 500
        // to 519, its centre is 509 and the sampled line is 1018. Column 150 lies well inside the
        // box, so this reads the fill.
        const int y = int(band.center().y() * each.ratio);
        EXPECT_EQ(partial.pixel(int(150 * each.ratio), y), expected.pixel(int(150 * each.ratio), y));
        if (each.height > 200)
            EXPECT_EQ(qAlpha(partial.pixel(int(150 * each.ratio), int((box.top() + 3) * each.ratio))), 0);
    }
}

TEST(FramedBox, PlainMiddleFillsBlendOntoABackdropExactlyAsTheBoxImage)
{
    struct Case {
        int width;
        int height;
        qreal radius;
        QColor fill;
        QColor border;
    };
    // A card and a column over light and dark backdrops' colours, a selected card's accent tint.
    const Case cases[] = {{300, 90, TaskCard::cornerRadius, QColor::fromRgbF(1, 1, 1, 0.06f), QColor::fromRgbF(0, 0, 0, 0.1f)},
                          {300, 90, TaskCard::cornerRadius, QColor::fromRgbF(0.2f, 0.5f, 1.0f, 0.14f), QColor::fromRgbF(1, 1, 1, 0.09f)},
                          {396, 700, TaskBoardColumn::cornerRadius, QColor::fromRgbF(1, 1, 1, 0.03f), QColor::fromRgbF(1, 1, 1, 0.06f)},
                          {396, 701, TaskBoardColumn::cornerRadius, QColor::fromRgbF(0, 0, 0, 0.03f), QColor::fromRgbF(0, 0, 0, 0.08f)}};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.height);
        const QSize size(each.width + 20, each.height + 20);
        const QRect box(7, 10, each.width, each.height);
        // Opaque and uneven, as a page under its boxes: every pixel blends.
        QImage backdrop(size, QImage::Format_ARGB32_Premultiplied);
        // The three channels change at different rates across and down, so neighbouring pixels
        // differ and a shifted or repeated piece cannot match by chance over a flat colour.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                backdrop.setPixel(x, y, qRgb((x * 7) % 256, (y * 3) % 256, (x + y) % 256));

        // Copying a QImage shares its pixels until one copy is painted on, so the backdrop stays
        // unchanged for the second copy.
        QImage expected = backdrop;
        {
            QPainter painter(&expected);
            // The box is first drawn on a clear image and then blended in one go. Painting
            // straight onto the backdrop has to round the same way to match it.
            painter.drawImage(0, 0, framedByPaths(size, 1, box, each.radius, each.fill, each.border));
        }
        QImage painted = backdrop;
        {
            QPainter painter(&painted);
            paintFramedBox(painter, box, QRect(QPoint(0, 0), size), each.radius, each.fill, each.border);
        }
        // No tolerance here, unlike the test above: at ratio 1 every pixel must be equal.
        EXPECT_EQ(painted, expected);
    }
}
