// Hover after a dialog, against a real X server and window manager: this program starts its own Xvfb
// (1600 x 900) and openbox, and moves and clicks the pointer through XTest as a user does. The rows of
// a page open their "More" menu, the Edit or Delete dialog comes over them and closes; then only the
// row under the pointer looks hovered.
#include "MediaPagesFixture.h"

#include "capture/SplitDesktop.h"
#include "foundation/Json.h"
#include "pages/MediaLibraryView.h"
#include "pages/MediaRow.h"
#include "pages/TaskCard.h"
#include "pages/TasksView.h"
#include "pages/TasksViewModel.h"
#include "stores/FakeClipTranscriber.h"
#include "stores/FakeRecordTitler.h"
#include "stores/TaskStore.h"
#include "ui/Confirmation.h"
#include "ui/ListPage.h"
#include "ui/ModalActions.h"
#include "ui/Rows.h"

#include <QAbstractButton>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <string>

// Last: the X11 headers define names that Qt uses.
#include "PointerHand.h"

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

// A row of any kind as the test sees it: where it is and whether it looks hovered.
struct ShownRow {
    QString name;
    QWidget* widget;
    std::function<bool()> hovered;
    QWidget* more;  // its "More" button
};

// How a dialog is closed: by its Cancel button, by Escape with the pointer moved over another row, or
// by a click on the dimmed window over another row.
enum class Close { CancelButton, EscapeElsewhere, BackdropElsewhere };

std::string describe(Close close)
{
    switch (close) {
    case Close::CancelButton: return "closed with Cancel";
    case Close::EscapeElsewhere: return "closed with Escape, the pointer over another row";
    case Close::BackdropElsewhere: return "closed by a click beside the card, over another row";
    }
    return {};
}

// The page in a window of its own with the window's modal, shown by the window manager.
class PageWindow {
public:
    explicit PageWindow(QWidget* page)
    {
        window.resize(1000, 820);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        center = new ModalCenter(&window);
        layer = new ModalLayer(center, &window);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QTest::qWait(200);
    }
    QWidget window;
    ModalCenter* center;
    ModalLayer* layer;
};

// Opens a row's menu, picks `entry` (its dialog comes up), then closes the dialog as `close` says.
// Returns false with a failure when a step does not happen.
::testing::AssertionResult openAndClose(Hand& hand, PageWindow& page, const ShownRow& row, const QString& entry,
                                        Close close, const ShownRow& elsewhere)
{
    hand.moveTo(hand.centreOf(row.widget));
    if (!QTest::qWaitFor([&] { return row.hovered() && row.more->isVisible(); }, 5000))
        return ::testing::AssertionFailure() << row.name.toStdString() << " never looked hovered";
    // The menu runs its own event loop from the press on: its entry is picked from inside it.
    bool found = false;
    QTimer pick;
    pick.setInterval(50);
    QObject::connect(&pick, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        pick.stop();
        for (QAction* action : menu->actions())
            if (action->text() == entry) {
                found = true;
                hand.clickAt(menu->mapToGlobal(menu->actionGeometry(action).center()));
                return;
            }
        menu->close();
    });
    pick.start();
    hand.clickAt(hand.centreOf(row.more));
    if (!QTest::qWaitFor([&] { return !pick.isActive(); }, 5000))
        return ::testing::AssertionFailure() << "the menu did not open";
    if (!found)
        return ::testing::AssertionFailure() << "no " << entry.toStdString() << " in the menu";
    if (!QTest::qWaitFor([&] { return page.center->isShowing() && page.layer->presence() >= 1; }, 5000))
        return ::testing::AssertionFailure() << "the " << entry.toStdString() << " dialog did not come up";
    QWidget* card = page.layer->card();
    switch (close) {
    case Close::CancelButton: {
        auto* actions = page.center->content()->findChild<ModalActions*>();
        if (!actions)
            return ::testing::AssertionFailure() << "the dialog has no Cancel";
        // Over the card for a moment first, as a hand passes on its way.
        hand.moveTo(hand.centreOf(card));
        hand.clickAt(hand.centreOf(actions->cancelButton()));
        break;
    }
    case Close::EscapeElsewhere:
        hand.moveTo(hand.centreOf(card));
        hand.moveTo(hand.besideOf(elsewhere.widget));
        hand.pressEscape();
        break;
    case Close::BackdropElsewhere:
        hand.moveTo(hand.centreOf(card));
        hand.clickAt(hand.besideOf(elsewhere.widget));
        break;
    }
    if (!QTest::qWaitFor([&] { return !page.center->isShowing() && !page.layer->isVisible(); }, 5000))
        return ::testing::AssertionFailure() << "the dialog did not close";
    return ::testing::AssertionSuccess();
}

// The rows that look hovered, by name; the one that should is the one whose place holds the pointer.
QStringList hoveredOf(const QList<ShownRow>& rows)
{
    QStringList names;
    for (const ShownRow& row : rows)
        if (row.hovered())
            names.append(row.name);
    return names;
}
QStringList underPointer(const Hand& hand, const QList<ShownRow>& rows)
{
    QStringList names;
    for (const ShownRow& row : rows)
        if (row.widget->isVisible() && QRect(hand.globalOf(row.widget, {0, 0}), row.widget->size()).contains(hand.at()))
            names.append(row.name);
    return names;
}

// Every dialog and every way of closing it, from a row near the top; the pointer ends over another
// row (Escape, the backdrop) or wherever Cancel lies.
void everyDialogLeavesOnlyTheRowUnderThePointerHovered(Hand& hand, PageWindow& page, const QList<ShownRow>& rows,
                                                       const QStringList& entries)
{
    ASSERT_GE(rows.size(), 5);
    for (const QString& entry : entries) {
        for (const Close close : {Close::CancelButton, Close::EscapeElsewhere, Close::BackdropElsewhere}) {
            SCOPED_TRACE(entry.toStdString() + ", " + describe(close));
            const ShownRow& opened = rows[0];
            const ShownRow& elsewhere = rows[4];
            ASSERT_TRUE(openAndClose(hand, page, opened, entry, close, elsewhere));
            if (close != Close::CancelButton)
                EXPECT_EQ(underPointer(hand, rows), QStringList{elsewhere.name});
            // The pointer stays still: what shows must come without its moving.
            const QStringList expected = underPointer(hand, rows);
            EXPECT_TRUE(QTest::qWaitFor([&] { return hoveredOf(rows) == expected; }, 3000))
                << "hovered: " << hoveredOf(rows).join(u", "_s).toStdString()
                << "; under the pointer: " << expected.join(u", "_s).toStdString();
            // And the ordinary road: moving on to another row moves the hover with it.
            hand.moveTo(hand.centreOf(rows[2].widget));
            EXPECT_TRUE(QTest::qWaitFor([&] { return hoveredOf(rows) == QStringList{rows[2].name}; }, 3000))
                << "hovered after a move: " << hoveredOf(rows).join(u", "_s).toStdString();
        }
    }
}

class HoverFollowsPointer : public MediaPagesFixture {
protected:
    void SetUp() override
    {
        MediaPagesFixture::SetUp();
        // Dialogs come and go as a user sees them, fading.
        Motion::setEnabled(true);
    }
};

TEST_F(HoverFollowsPointer, AfterTheEditOrDeleteDialogOfAScreenshotRowOnlyTheRowUnderThePointerIsHovered)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
    QList<MediaRecord> records;
    for (int i = 0; i < 7; ++i) {
        MediaRecord made = record(MediaKind::Screenshot, u"shot-%1.png"_s.arg(i), i);
        made.title = u"Screenshot %1"_s.arg(i);
        records.append(made);
    }
    std::unique_ptr<MediaLibrary> store = open(MediaKind::Screenshot, records);
    auto* view = new MediaLibraryView(*store, coordinator, clock);
    PageWindow page(view);
    settle();
    if (auto* groups = qobject_cast<DayGroups*>(view->content()))
        groups->ensureBuilt(groups->itemCount());
    QList<ShownRow> rows;
    for (const MediaRecord& made : records) {
        MediaRow* row = view->row(made.id);
        ASSERT_NE(row, nullptr);
        ItemRow* item = row->itemRow();
        rows.append({made.title.value_or(QString()), item, [item] { return item->isHovering(); }, item->menu()});
    }
    Hand hand(page.window);
    everyDialogLeavesOnlyTheRowUnderThePointerHovered(hand, page, rows, {u"Edit"_s, u"Delete"_s});
    EXPECT_EQ(store->records().size(), records.size()) << "a dialog closed without its action deletes nothing";
}

// The cards of the tasks board keep their own hover; their Delete dialog is the same kit's.
TEST_F(HoverFollowsPointer, AfterTheDeleteDialogOfATaskCardOnlyTheCardUnderThePointerIsHovered)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
    FakeClipTranscriber transcriber;
    FakeRecordTitler titler;
    TaskStore tasks(root.path() + u"/Corvane"_s, VoiceStoreServices{sync, transcriber, &titler, &clock});
    defaults.set(TasksViewModel::viewKey, u"board"_s);
    QStringList ids;
    for (int i = 0; i < 6; ++i) {
        const QString id = json::newIdentifier();
        const QDateTime moved = clock.now().addSecs(-i);
        TaskRecord made{id, moved, moved, u"Task %1"_s.arg(i), {}, std::nullopt, TaskStatus::Backlog, double(i), moved};
        tasks.applyRemote(id, json::encode(*made.toJson(), json::Format::Compact));
        ids.append(id);
    }
    auto* view = new TasksView(tasks, defaults, clock, {u"Left Alt"_s, u"W"_s}, u"ministral8b"_s);
    PageWindow page(view);
    settle();
    QList<ShownRow> cards;
    for (TaskCard* card : view->content()->findChildren<TaskCard*>())
        cards.append({card->record().title, card, [card] { return card->isHovering(); }, card->menu()});
    std::sort(cards.begin(), cards.end(), [](const ShownRow& a, const ShownRow& b) { return a.name < b.name; });
    Hand hand(page.window);
    everyDialogLeavesOnlyTheRowUnderThePointerHovered(hand, page, cards, {u"Delete"_s});
    EXPECT_EQ(tasks.records().size(), ids.size());
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnWholeDesktop(argc, argv);
}
