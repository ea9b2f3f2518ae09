/*
 * Drives a whole library page over a real MediaLibrary and checks what it lists, selects, deletes
 * and triggers. A test makes records, has open() write them as the index, gets a shown view from
 * page(), then acts through searches, clicks or the store and reads back ids, widgets and the
 * fakes' logs. Row widgets are made on demand and much of the page's work is posted, so builtRow()
 * forces rows into being and settle() drains the event loop before widgets are compared. The store
 * is created before the view in these tests, so it outlives the page built over it.
 */
#include "MediaPagesFixture.h"

#include "library/MediaThumbnailer.h"
#include "pages/MediaLibraryView.h"
#include "pages/MediaRow.h"
#include "ui/BasicViews.h"
#include "ui/Confirmation.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"
#include "ui/Rows.h"
#include "ui/SelectionControls.h"
#include "ui/ShortcutKeys.h"

#include <QDir>
#include <QLabel>
#include <QScrollBar>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

class MediaLibraryViewTest : public MediaPagesFixture {
protected:
    // The view is sized and shown before the events are drained, so its layout and the work it
    // posts on opening have run when the caller gets it. Tests that must act before that point
    // build the view by hand instead. The store is taken by reference and has to outlive the
    // returned view.
    std::unique_ptr<MediaLibraryView> page(MediaLibrary& store)
    {
        auto view = std::make_unique<MediaLibraryView>(store, coordinator, clock);
        view->resize(1000, 800);
        view->show();
        settle();
        return view;
    }
    // Has the day groups build up to their full item count first, because a row further down may
    // not have a widget yet. When the content is something else, such as the no-matches view, that
    // step is skipped and row() is asked directly. The result is null for an id that the page
    // doesn't list.
    static MediaRow* builtRow(const MediaLibraryView& view, const QString& id)
    {
        if (auto* rows = qobject_cast<DayGroups*>(view.content()))
            rows->ensureBuilt(rows->itemCount());
        return view.row(id);
    }
    // Clicks the real selection box, so the selection changes by the same path as for a user. The
    // ASSERT macros return from this function alone, which is why it is void, and the calling test
    // goes on after such a failure.
    static void toggle(const MediaLibraryView& view, const QString& id)
    {
        MediaRow* row = builtRow(view, id);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->itemRow()->box(), nullptr);
        row->itemRow()->box()->click();
    }
    MediaRecord titled(MediaKind kind, const QString& file, const QString& title, int minutesAgo)
    {
        MediaRecord made = record(kind, file, minutesAgo);
        made.title = title;
        return made;
    }
};

TEST_F(MediaLibraryViewTest, ListsOwnItemsAndSearchesThemAsTyped)
{
    const MediaRecord chart = titled(MediaKind::Screenshot, u"a.png"_s, u"Quarterly chart"_s, 1);
    const MediaRecord login = titled(MediaKind::Screenshot, u"b.png"_s, u"Login page"_s, 2);
    // Dated now, it is the newest of the three, and its title contains the searched word. It would
    // head both the full list and the "quarterly" results if its request did not keep it out.
    MediaRecord received = titled(MediaKind::Screenshot, u"c.png"_s, u"Quarterly from Ana"_s, 0);
    received.request = u"k2x9"_s;
    received.sender = u"Ana"_s;
    auto store = open(MediaKind::Screenshot, {received, chart, login});
    auto view = page(*store);

    // Sent through a request link: never here, whatever the search.
    EXPECT_EQ(view->filteredIds(), (QStringList{chart.id, login.id}));
    view->setSearch(u"quarterly"_s);
    EXPECT_EQ(view->filteredIds(), QStringList{chart.id});

    // Spaces, a line break and a tab alone count as no search: both own items return, newest
    // first, and the no-matches view must not appear.
    view->setSearch(u" \n\t "_s);
    EXPECT_EQ(view->filteredIds(), (QStringList{chart.id, login.id}));
    EXPECT_EQ(qobject_cast<NoMatches*>(view->content()), nullptr);

    view->setSearch(u"  zebra "_s);
    auto* none = qobject_cast<NoMatches*>(view->content());
    ASSERT_NE(none, nullptr);
    // The message quotes the search as it was typed, with its outer spaces kept.
    EXPECT_EQ(none->text(), u"No screenshots match “  zebra ”."_s);
}

TEST_F(MediaLibraryViewTest, TypingOnOverTheSameItemsKeepsTheirRowsAndTheirNewHits)
{
    MediaRecord chart = titled(MediaKind::Screenshot, u"a.png"_s, u"Chart"_s, 1);
    // The searched word stands in the description and not in the title, so the hit shows in the
    // row's second line, which is the text that matched() reads.
    chart.description = u"Numbers for the quarterly board meeting"_s;
    const MediaRecord login = titled(MediaKind::Screenshot, u"b.png"_s, u"Login page"_s, 2);
    auto store = open(MediaKind::Screenshot, {chart, login});
    auto view = page(*store);
    // Cuts the highlighted parts out of the second line: a span with the Match role gives the text
    // from its start over its length. For "numb" that is "Numb", in the letter case of the
    // description and not of the search.
    const auto matched = [](MediaRow* row) {
        const StyledText& text = row->text()->secondLine()->styledText();
        QStringList words;
        for (const StyledText::Span& span : text.spans)
            if (span.role == StyledText::Role::Match)
                words.append(text.text.mid(span.range.start, span.range.length));
        return words;
    };

    view->setSearch(u"numb"_s);
    MediaRow* row = builtRow(*view, chart.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(matched(row), QStringList{u"Numb"_s});
    view->setSearch(u"numbers"_s);
    // Both searches list the chart alone, so the row must be the same object while its highlight
    // grows from "Numb" to "Numbers". A row made anew would fail the pointer comparison even if it
    // looked the same.
    EXPECT_EQ(builtRow(*view, chart.id), row);
    EXPECT_EQ(matched(row), QStringList{u"Numbers"_s});
    EXPECT_EQ(view->filteredIds(), QStringList{chart.id});
}

// The page folds its records' search texts on a thread of its own as it opens; searches typed before
// that ends, and edits made while it runs, must see the records as they are now.
TEST_F(MediaLibraryViewTest, ASearchRightAfterOpeningOrAnEditFindsTheRecordsAsTheyAreNow)
{
    QList<MediaRecord> records;
    // The index is padded to four digits, so "Shot 0005" names one record and is not part of
    // another title. The dates go back one minute per index, which keeps the list in index order.
    for (int index = 0; index < 3000; ++index)
        records.append(titled(MediaKind::Screenshot, u"%1.png"_s.arg(index),
                              u"Shot %1"_s.arg(index, 4, 10, QChar(u'0')), index + 1));
    auto store = open(MediaKind::Screenshot, records);
    const QString edited = records.at(5).id;
    const QString later = records.at(2500).id;

    // The first pass edits the record before any event has run after show(), the second once the
    // page has settled. Both work on the same store, so in the second pass record 5 starts out
    // with the title given in the first.
    for (const bool settledFirst : {false, true}) {
        SCOPED_TRACE(settledFirst ? "edited once the page settled" : "edited as the page opened");
        // Built by hand because page() would settle the view, and the first pass needs it
        // unsettled.
        auto view = std::make_unique<MediaLibraryView>(*store, coordinator, clock);
        view->resize(1000, 800);
        view->show();
        if (settledFirst)
            settle();
        const QString title = settledFirst ? u"Lighthouse at dusk"_s : u"Harbour at dawn"_s;
        store->edit(edited, title, QString());
        // Nine letters are enough to be unique here: "Harbour a" in the first pass, "Lighthous" in
        // the second.
        view->setSearch(title.left(9));
        EXPECT_EQ(view->filteredIds(), QStringList{edited});
        // This was record 5's title when the store was opened. Finding it now would mean that the
        // search still used a text folded before the edit.
        view->setSearch(u"Shot 0005"_s);
        EXPECT_NE(qobject_cast<NoMatches*>(view->content()), nullptr);
        // A record that was not edited, far down the list, must still be found, so one edit may
        // not cost the others their search texts.
        view->setSearch(u"Shot 2500"_s);
        EXPECT_EQ(view->filteredIds(), QStringList{later});
        // Opened again over the edit: the new page's keys come from the records as they are now.
        view.reset();
        view = page(*store);
        view->setSearch(title.left(9));
        EXPECT_EQ(view->filteredIds(), QStringList{edited});
    }
}

TEST_F(MediaLibraryViewTest, AnEmptyLibraryShowsItsEmptyStateEvenWithReceivedItems)
{
    // The only record came through a request. The store is therefore not empty while the page's
    // own list is, and it is the list that decides on the empty state.
    MediaRecord received = record(MediaKind::Recording, u"r.mp4"_s);
    received.request = u"k2x9"_s;
    auto store = open(MediaKind::Recording, {received});
    auto view = page(*store);
    EXPECT_NE(qobject_cast<EmptyState*>(view->content()), nullptr);
    EXPECT_TRUE(view->list()->isEmpty());
}

TEST_F(MediaLibraryViewTest, TheSelectionSurvivesASearchAndItsDeleteTrashesEverySelectedItem)
{
    QList<MediaRecord> records;
    // The list's size before the append serves as the age in minutes: Alpha is 0 minutes old,
    // Delta 3. The page's newest-first order thus equals the order in this list.
    for (const QString& title : {u"Alpha"_s, u"Beta"_s, u"Gamma"_s, u"Delta"_s})
        records.append(titled(MediaKind::Screenshot, title + u".png"_s, title, int(records.size())));
    auto store = open(MediaKind::Screenshot, records);
    auto view = page(*store);
    // Selects Alpha, Beta and Gamma and leaves Delta out, so that the delete further down has
    // something to spare.
    for (int index = 0; index < 3; ++index)
        toggle(*view, records[index].id);
    ASSERT_EQ(view->selection().size(), 3);

    // Only Gamma stays in view, yet the bar still counts 3, because the selection is kept by id
    // and not by what is shown.
    view->setSearch(u"gamma"_s);
    ASSERT_NE(view->selectionBar(), nullptr);
    EXPECT_EQ(view->selectionBar()->count(), 3);
    EXPECT_FALSE(view->selectionBar()->selectAllButton()->isVisible()) << "3 is not below the 1 shown";
    QTest::mouseClick(view->selectionBar()->actionButton(), Qt::LeftButton);
    // The button only asks. Nothing is deleted until the pending confirmation gets its answer, and
    // its title must name all 3 items, including the two that the search hides.
    QWidget* box = Confirmation::pending(view->selectionBar());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->findChild<QLabel*>(u"title"_s)->text(), u"Delete 3 screenshots?"_s);
    Confirmation::answer(box, true);
    settle();

    // Delta alone is left, so the delete went by the selection and not by the one row in view.
    EXPECT_EQ(store->syncIDs(), QStringList{records[3].id});
    EXPECT_TRUE(view->selection().isEmpty());
    EXPECT_EQ(view->selectionBar(), nullptr);
    QStringList reported = sync.reportedIds(SyncKind::Screenshot);
    // Both lists are sorted before they are compared, since the order in which the deletions are
    // reported is not part of the check.
    reported.sort();
    QStringList gone{records[0].id, records[1].id, records[2].id};
    gone.sort();
    EXPECT_EQ(reported, gone);
    EXPECT_EQ(trashed().size(), 3) << "each fetched from the account into the trash";
}

TEST_F(MediaLibraryViewTest, ARowReusedForAnotherRecordShowsThatRecordAlone)
{
    const MediaRecord alpha = titled(MediaKind::Screenshot, u"a.png"_s, u"Alpha chart"_s, 0);
    MediaRecord beta = titled(MediaKind::Screenshot, u"b.png"_s, u"Beta login"_s, 1);
    beta.description = u"The sign-in form"_s;
    const MediaRecord gamma = titled(MediaKind::Screenshot, u"c.png"_s, u"Gamma chart"_s, 2);
    auto store = open(MediaKind::Screenshot, {alpha, beta, gamma});
    auto view = page(*store);
    // Alpha is selected before the search, so the row that is about to be reused carries a state
    // which must not pass on to Beta.
    toggle(*view, alpha.id);
    // A QPointer turns null when its object is deleted. Had the row been destroyed, the identity
    // check below would compare with null and not with an address that a new row might have taken
    // over.
    const QPointer<MediaRow> first = builtRow(*view, alpha.id);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->itemRow()->isSelected());

    // The search lists Beta alone: the first row made is given to it.
    view->setSearch(u"login"_s);
    settle();
    MediaRow* shown = builtRow(*view, beta.id);
    ASSERT_EQ(shown, first.data()) << "the row is reused, not made anew";
    EXPECT_EQ(view->row(alpha.id), nullptr);
    EXPECT_EQ(shown->record().id, beta.id);
    EXPECT_EQ(shown->text()->titleLabel()->text(), u"Beta login"_s);
    ASSERT_NE(shown->text()->secondLine(), nullptr);
    EXPECT_EQ(shown->text()->secondLine()->text(), u"The sign-in form"_s) << "the hit is in the title";
    EXPECT_EQ(shown->thumbnail()->record().id, beta.id);
    // Alpha is still selected on the page, but this row now stands for Beta. Both the row's own
    // look and its box have to be reset when the record changes.
    EXPECT_FALSE(shown->itemRow()->isSelected());
    ASSERT_NE(shown->itemRow()->box(), nullptr);
    EXPECT_FALSE(shown->itemRow()->box()->isSelected());
    // The row's actions must follow its new record too: the question has to name Beta, though the
    // row was first made for Alpha.
    shown->itemRow()->requestDelete();
    QWidget* ask = Confirmation::pending(shown);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->findChild<QLabel*>(u"title"_s)->text(), u"Delete “Beta login”?"_s);
    // Declined, so all three records are still there when the search is cleared.
    Confirmation::answer(ask, false);
    settle();

    // Back to all three: each row shows its own record, the selected one selected.
    view->setSearch(QString());
    settle();
    for (const MediaRecord& each : {alpha, beta, gamma}) {
        MediaRow* row = builtRow(*view, each.id);
        ASSERT_NE(row, nullptr) << each.title->toStdString();
        EXPECT_EQ(row->record().id, each.id);
        EXPECT_EQ(row->thumbnail()->record().id, each.id);
        EXPECT_EQ(row->text()->titleLabel()->text(), *each.title);
        // Only Alpha was toggled, so exactly its row may show as selected after the reuse. In the
        // same way only Beta has a description, and only its row may have a second line.
        EXPECT_EQ(row->itemRow()->isSelected(), each.id == alpha.id) << each.title->toStdString();
        EXPECT_EQ(row->text()->secondLine() != nullptr, each.description.has_value()) << each.title->toStdString();
    }
    EXPECT_EQ(view->content()->findChildren<MediaRow*>().size(), 3) << "no stale row is left behind";
    // A reused day label reads as a new one would.
    DayGroups fresh(QList<QDateTime>{alpha.date.toLocalTime()}, [](qsizetype) { return new QWidget(); });
    const QList<SectionLabel*> labels = view->content()->findChildren<SectionLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first()->text(), fresh.findChild<SectionLabel*>()->text());
}

TEST_F(MediaLibraryViewTest, SelectAllTakesWhatIsShownAndAPullTakesGoneItemsOut)
{
    QList<MediaRecord> records;
    for (const QString& title : {u"Plan one"_s, u"Plan two"_s, u"Other"_s})
        records.append(titled(MediaKind::Recording, title + u".mp4"_s, title, int(records.size())));
    auto store = open(MediaKind::Recording, records);
    auto view = page(*store);
    // "Other" is selected first and then hidden by the search. With 1 item selected and 2 shown,
    // the bar offers to select all.
    toggle(*view, records[2].id);

    view->setSearch(u"plan"_s);
    QTest::mouseClick(view->selectionBar()->selectAllButton(), Qt::LeftButton);
    // Selecting all replaces the selection with what is shown: the hidden "Other" drops out and
    // the two plans come in.
    EXPECT_EQ(view->selection(), (QSet<QString>{records[0].id, records[1].id}));

    // Deleted on another computer: the pull removes it, and the selection lets it go.
    store->applyRemote(records[0].id, std::nullopt);
    settle();
    EXPECT_EQ(view->selection(), QSet<QString>{records[1].id});
    EXPECT_EQ(view->selectionBar()->count(), 1);
}

TEST_F(MediaLibraryViewTest, TheRecordButtonFollowsTheRecorderAndAlwaysToggles)
{
    auto store = open(MediaKind::Recording);
    auto view = page(*store);
    using State = MediaPageCoordinator::RecordingState;
    // Only Recording and Paused turn the button into a stop button. Countdown, Saving and
    // Configuring keep the idle title, and a click asks for the same toggle in all six states.
    const struct {
        State state;
        QString title;
        bool stops;
    } cases[] = {
        {State::Idle, u"New recording"_s, false},       {State::Countdown, u"New recording"_s, false},
        {State::Recording, u"Stop recording"_s, true},  {State::Paused, u"Stop recording"_s, true},
        {State::Saving, u"New recording"_s, false},     {State::Configuring, u"New recording"_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString() + (c.stops ? " stops" : ""));
        // The new state is signalled synchronously, so the button is expected to have changed by
        // the next line, without the event loop running.
        coordinator.setState(c.state);
        EXPECT_EQ(view->mainButton()->text(), c.title);
        EXPECT_EQ(view->mainButton()->stops(), c.stops);
        coordinator.calls.clear();
        QTest::mouseClick(view->mainButton(), Qt::LeftButton);
        EXPECT_EQ(coordinator.calls, QStringList{u"toggleRecording"_s});  // in a countdown, it cancels it
    }
}

TEST_F(MediaLibraryViewTest, TheScreenshotMenuRunsEachCaptureAndTheIntroFollowsTheShortcuts)
{
    auto store = open(MediaKind::Screenshot);
    auto view = page(*store);
    auto* menu = view->mainButton()->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(*menu), (QStringList{u"Area"_s, u"Window"_s, u"Entire screen"_s}));
    for (QAction* action : menu->actions())
        action->trigger();
    // The entries are triggered in menu order, so the log shows that each one runs its own
    // capture, in the order area, window, screen.
    EXPECT_EQ(coordinator.calls, (QStringList{u"runCapture "_s + rawValue(ShortcutAction::CaptureArea),
                                              u"runCapture "_s + rawValue(ShortcutAction::CaptureWindow),
                                              u"runCapture "_s + rawValue(ShortcutAction::CaptureScreen)}));

    // The fake has no shortcuts set yet and answers nullopt for each action, in which case the
    // intro shows the defaults.
    const QList<ShortcutKeys*> keys = view->introKeys();
    ASSERT_EQ(keys.size(), 3);
    EXPECT_EQ(keys[0]->labels(), defaultShortcut(ShortcutAction::CaptureArea).keyLabels());
    const Shortcut changed = defaultShortcut(ShortcutAction::CaptureScreen);
    // Writing to the fake's map tells nobody. It is the signal on the next line that makes the
    // page read the shortcuts again.
    coordinator.shortcuts[ShortcutAction::CaptureArea] = changed;
    Q_EMIT coordinator.shortcutsChanged();
    EXPECT_EQ(keys[0]->labels(), changed.keyLabels());
    EXPECT_EQ(view->introKeys(), keys) << "the caps change in place, at once";
}

TEST_F(MediaLibraryViewTest, ShowingThePageDropsItemsGoneForGood)
{
    MediaRecord kept = record(MediaKind::Screenshot, u"kept.png"_s);
    makeFile(kept.path);
    // record() has put this file in the account. Emptying the account leaves the local copy as the
    // only one, and that is enough to keep the item.
    sync.uploaded.clear();
    MediaRecord gone = record(MediaKind::Screenshot, u"gone.png"_s, 1);
    sync.uploaded.clear();  // neither here nor in the account
    auto store = open(MediaKind::Screenshot, {kept, gone});
    auto view = page(*store);
    QTRY_COMPARE(store->syncIDs(), QStringList{kept.id});  // the files are looked for off the GUI thread
    settle();
    EXPECT_EQ(view->filteredIds(), QStringList{kept.id});
}

TEST_F(MediaLibraryViewTest, EachRowGetsItsKindsVersionActions)
{
    const MediaRecord shot = record(MediaKind::Screenshot, u"s.png"_s);
    const MediaRecord movie = record(MediaKind::Recording, u"m.mp4"_s);
    auto screenshots = open(MediaKind::Screenshot, {shot});
    auto recordings = open(MediaKind::Recording, {movie});
    // One loop covers both kinds: a tuple holds the store, the item's id and the two calls
    // expected from the version entries, in the order they are triggered below.
    for (auto [store, id, expected] :
         {std::tuple{screenshots.get(), shot.id,
                     QStringList{u"captureVersion "_s + shot.id, u"uploadScreenshotVersion "_s + shot.id}},
          std::tuple{recordings.get(), movie.id,
                     QStringList{u"recordVersion "_s + movie.id, u"uploadVersion "_s + movie.id}}}) {
        // The log is shared by both passes, so it is emptied for the comparison to see this row's
        // calls alone.
        coordinator.calls.clear();
        auto view = page(*store);
        MediaRow* row = builtRow(*view, id);
        ASSERT_NE(row, nullptr);
        QMenu menu;
        row->fillMenu(menu);
        QMenu* versions = find(menu, u"Versions"_s)->menu();
        find(*versions, store->kind() == MediaKind::Recording ? u"Record a new version"_s : u"Take a new screenshot"_s)
            ->trigger();
        find(*versions, u"Upload new version"_s)->trigger();
        EXPECT_EQ(coordinator.calls, expected);
    }
}

}  // namespace

// Scrolled far away a row gives up its widgets; back in view it is the same row, with the picture,
// the selection and the search hit it had or was given meanwhile, and the list never changed length.
TEST_F(MediaLibraryViewTest, RowsFarOffScreenRestAndComeBackAsTheyWere)
{
    QImage picture(320, 200, QImage::Format_RGB32);
    // A flat colour survives JPEG and scaling nearly unchanged, so one pixel from the middle is
    // enough to recognise the picture at the end.
    picture.fill(QColor(0x2b, 0x6c, 0xb0));
    const QByteArray jpeg = MediaThumbnailer::jpeg(picture, MediaLibrary::thumbnailQuality);
    QList<MediaRecord> records;
    for (int i = 0; i < 120; ++i) {
        MediaRecord made = titled(MediaKind::Screenshot, u"%1.png"_s.arg(i), u"Shot %1"_s.arg(i), i);
        // All 120 records share this text, so the search for "board" lists them all and gives
        // every row a second line with a hit.
        made.description = u"Numbers for the quarterly board meeting"_s;
        QDir().mkpath(MediaPaths::thumbnailFolder());
        ASSERT_TRUE(writeFileAtomically(MediaLibrary::thumbnailPath(made), jpeg).ok());
        records.append(made);
    }
    auto store = open(MediaKind::Screenshot, records);
    auto view = page(*store);
    view->setSearch(u"board"_s);
    const QString first = records.first().id;
    toggle(*view, first);
    MediaRow* row = view->row(first);
    // Thumbnails are loaded in the background. The height is taken only after this one has
    // arrived, so that its arrival cannot be mistaken for a change caused by resting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->thumbnails().contains(first); }, 20000));
    settle();
    const int height = row->height();
    QScrollBar* bar = view->list()->verticalScrollBar();
    // In steps, as a user scrolls: rows are made on the way down, and the range grows with them.
    const auto scrollDown = [&] {
        // The maximum is read anew in each round, because the range may grow while rows are made.
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + 300);
            settle();
        }
    };
    const auto scrollUp = [&] {
        while (bar->value() > 0) {
            bar->setValue(bar->value() - 300);
            settle();
        }
    };
    scrollDown();
    ASSERT_GT(bar->maximum(), 5 * view->list()->viewport()->height()) << "too few rows to leave any far";
    EXPECT_TRUE(row->isResting());
    // Resting drops the widgets inside the row but neither the row object nor its height. The list
    // therefore keeps its length and the scroll position stays meaningful.
    EXPECT_EQ(row->itemRow(), nullptr);
    EXPECT_EQ(row->height(), height);
    const int length = view->content()->height();
    view->setSearch(u"board meeting"_s);  // the same items: hits change in place, resting rows too
    EXPECT_EQ(view->row(first), row);
    // The range and the content height are noted while the first row rests and compared again
    // after it has come back, so a row that woke at a different size would show up.
    const int bottom = bar->maximum();

    scrollUp();
    EXPECT_EQ(view->row(first), row);
    ASSERT_FALSE(row->isResting());
    ASSERT_NE(row->itemRow(), nullptr);
    EXPECT_TRUE(row->itemRow()->box()->isSelected());
    EXPECT_TRUE(row->text()->secondLine()->styledText().text.contains(u"board meeting"_s));
    EXPECT_EQ(row->height(), height);
    EXPECT_EQ(bottom, bar->maximum());
    EXPECT_EQ(view->content()->height(), length);
    // The picture, not the placeholder symbol on the surface colour.
    const QImage shown = row->thumbnail()->grab().toImage();
    const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    // Adds up the differences of the three colour channels. Being off by 5 in each gives 15 and
    // passes, which leaves room for loss in compression and scaling, while a clearly different
    // colour goes beyond 30.
    EXPECT_LT(std::abs(middle.red() - 0x2b) + std::abs(middle.green() - 0x6c) + std::abs(middle.blue() - 0xb0), 30)
        << middle.name().toStdString();
}
