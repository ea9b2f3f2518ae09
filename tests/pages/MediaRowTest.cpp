/*
 * Checks a library row in detail, from status, menus, link button and clicks to its text, and then
 * the sheet that edits its record. Most row tests build a MediaRow straight over a real library
 * with makeRow(), while those that depend on the page's wiring take the row from a
 * MediaLibraryView. Work in progress is staged by setting the fixture's answers to Hold before the
 * store is asked to transcribe or summarize, and the held gates are released by the test or by
 * TearDown(). Sheet tests host the page in a MediaWindow, open the sheet through a row's menu and
 * compare the store, the index file and the sync reports once it has closed.
 */
#include "MediaPagesFixture.h"

#include "library/MediaPaths.h"
#include "pages/EditMediaSheet.h"
#include "pages/LanguageModelNote.h"
#include "pages/MediaLibraryView.h"
#include "pages/MediaRow.h"
#include "pages/PageSupport.h"
#include "speech/LanguageModelStatus.h"
#include "ui/BasicViews.h"
#include "ui/BusySpinner.h"
#include "ui/CorvaneButton.h"
#include "ui/CorvaneField.h"
#include "ui/ListPage.h"
#include "ui/ModalActions.h"
#include "ui/Rows.h"
#include "ui/SelectionControls.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class MediaRowTest : public MediaPagesFixture {
protected:
    // The id must be in the store, as its record is dereferenced unchecked. The kind is copied
    // into the too-large check, so the fake is asked with the key of this store's kind. The store
    // has to outlive the row.
    std::unique_ptr<MediaRow> makeRow(MediaLibrary& store, const QString& id, MediaRowSetup setup = {})
    {
        const SyncKind kind = store.syncKind();
        MediaRowServices services{
            clock, [this, kind](const QString& id) { return coordinator.isTooLarge(kind, id); }, {}};
        auto row = std::make_unique<MediaRow>(*store.record(id), store, std::move(services), std::move(setup));
        row->resize(800, 80);
        row->show();
        return row;
    }
    // A recording whose file is here, with the given transcript on its one version.
    MediaRecord recording(std::optional<QList<TranscriptLine>> transcript = std::nullopt)
    {
        MediaRecord made = record(MediaKind::Recording, u"clip.mp4"_s);
        makeFile(made.path);
        // A new record has no version list of its own, so its one version is taken from
        // allVersions(), given the transcript and stored as an explicit list. Tests that later
        // change the first entry of versions depend on that list being set.
        MediaVersion only = made.allVersions().first();
        only.transcript = std::move(transcript);
        made.versions = QList<MediaVersion>{only};
        return made;
    }
    static QList<TranscriptLine> lines()
    {
        return {{0, u"one two three four five six seven"_s}};
    }
    // The row's "More" menu as it opens now, the frame's "Delete" included.
    static QStringList menuOf(MediaRow& row)
    {
        QMenu menu;
        row.itemRow()->menu()->fill(menu);
        return titles(menu);
    }
    static QStringList versionsOf(MediaRow& row)
    {
        QMenu menu;
        row.itemRow()->menu()->fill(menu);
        return titles(*find(menu, u"Versions"_s)->menu());
    }
    static void leave(MediaRow& row)
    {
        // The event is sent by hand and handled before sendEvent() returns, so the test needs no
        // real pointer movement.
        QEvent left(QEvent::Leave);
        QCoreApplication::sendEvent(row.itemRow(), &left);
    }
};

TEST_F(MediaRowTest, StatusShowsTheFirstBusyStepElseTheFirstFailure)
{
    const QString tooLarge =
        u"Too large to upload: files over 50 MB stay only on this computer, and the link doesn't show the video"_s;
    using Steps = std::function<void(MediaLibrary&, const QString&)>;
    // Puts the answer in place right before its own request. One case can therefore let the
    // summary fail and still hold the transcript.
    const auto summarizeWith = [this](Answer answer) {
        return [this, answer](MediaLibrary& store, const QString& id) {
            summaries = answer;
            store.summarize(id);
        };
    };
    const auto transcribeWith = [this](Answer answer) {
        return [this, answer](MediaLibrary& store, const QString& id) {
            transcripts = answer;
            store.transcribe(id);
        };
    };
    // Adding a version starts work in the background. No events are processed between this step
    // and the checks, so the row is still seen preparing.
    const Steps prepare = [this](MediaLibrary& store, const QString& id) {
        store.addVersion(id, makeFile(root.path() + u"/Movies/take2.mp4"_s));
    };
    // The id is added before the row is built, so no signal is needed for the row to take notice.
    const Steps refuse = [this](MediaLibrary&, const QString& id) { coordinator.tooLarge.insert(u"recording/"_s + id); };
    // The cases go down the ranking by leaving out the leading condition each time. With all three
    // kinds of work running "Preparing…" shows, without the new version "Transcribing…", and with
    // the summary alone "Summarizing…". The failures are ranked in the same way, and any running
    // work hides them.
    const struct {
        const char* what;
        QList<Steps> steps;
        std::optional<QString> text;
        bool spinner;
    } cases[] = {
        {"preparing comes first", {summarizeWith(Answer::Hold), transcribeWith(Answer::Hold), prepare},
         u"Preparing…"_s, true},
        {"then transcribing", {summarizeWith(Answer::Hold), transcribeWith(Answer::Hold)}, u"Transcribing…"_s, true},
        {"then summarizing", {summarizeWith(Answer::Hold)}, u"Summarizing…"_s, true},
        {"busy wins over a failure", {summarizeWith(Answer::Fail), transcribeWith(Answer::Hold)}, u"Transcribing…"_s,
         true},
        {"too large comes first of the failures",
         {summarizeWith(Answer::Fail), transcribeWith(Answer::Fail), refuse},
         tooLarge,
         false},
        {"then the transcript", {summarizeWith(Answer::Fail), transcribeWith(Answer::Fail)}, u"Couldn't transcribe"_s,
         false},
        {"then the summary", {summarizeWith(Answer::Fail)}, u"Couldn't summarize"_s, false},
        {"nothing to show", {}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        coordinator.tooLarge.clear();
        // The recording has transcript lines from the start, because there is nothing to summarize
        // without them.
        const MediaRecord made = recording(lines());
        auto store = open(MediaKind::Recording, {made});
        for (const Steps& step : c.steps)
            step(*store, made.id);
        auto row = makeRow(*store, made.id);
        // A busy text takes precedence and a failure counts only without one. When both are unset,
        // the expected text is unset too and no status view may exist.
        EXPECT_EQ(row->busy() ? row->busy() : row->failure(), c.text);
        ASSERT_EQ(row->statusView() != nullptr, c.text.has_value());
        if (c.text) {
            EXPECT_EQ(row->statusView()->toolTip(), *c.text);
            EXPECT_EQ(qobject_cast<BusySpinner*>(row->statusView()) != nullptr, c.spinner);
        }
        // Released while this case's store still exists, with settle() letting the cancelled work
        // finish before the store goes out of scope at the end of the round.
        for (const OneShot<bool>& gate : std::exchange(held, {}))
            gate.set(false);
        settle();
    }
}

TEST_F(MediaRowTest, TheStatusFollowsTheLibraryWithoutRebuildingTheRow)
{
    const MediaRecord made = recording(lines());
    auto store = open(MediaKind::Recording, {made});
    auto view = std::make_unique<MediaLibraryView>(*store, coordinator, clock);
    view->resize(1000, 800);
    view->show();
    settle();
    MediaRow* row = view->row(made.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->statusView(), nullptr);

    // The answer stays open, so the transcript is still running when the status is read.
    transcripts = Answer::Hold;
    store->transcribe(made.id);
    EXPECT_EQ(view->row(made.id), row) << "the same row, updated in place";
    ASSERT_NE(row->statusView(), nullptr);
    EXPECT_EQ(row->statusView()->toolTip(), u"Transcribing…"_s);

    coordinator.tooLarge.insert(u"recording/"_s + made.id);
    // Changing the fake's set is silent, so the signal has to be sent by hand. The row then has
    // both a failure and running work to choose from.
    Q_EMIT coordinator.tooLargeChanged();
    EXPECT_EQ(row->statusView()->toolTip(), u"Transcribing…"_s) << "busy still wins";
}

class NoLanguageModelRecordings : public MediaRowTest {
protected:
    // The status object is shared by the whole process. It is reset here and not at the end of the
    // test, because a failed ASSERT leaves the test early and would pass the missing service on to
    // later tests.
    void TearDown() override
    {
        LanguageModelStatus::shared().setMissing(false);
        MediaRowTest::TearDown();
    }
};

// Without a language-model service no recording carries a failure of its own: the page says once,
// under its intro, that summaries need one, and nothing is asked of the service while it lasts.
TEST_F(NoLanguageModelRecordings, RecordingRowsCarryNoWarningAndThePageSaysWhyOnce)
{
    const MediaRecord first = recording(lines());
    const MediaRecord second = recording(lines());
    auto store = open(MediaKind::Recording, {first, second});
    auto view = std::make_unique<MediaLibraryView>(*store, coordinator, clock);
    view->resize(1000, 800);
    view->show();
    settle();
    // Counts only the notes that would be on screen with the view. One that exists in the widget
    // tree but is hidden does not count.
    const auto notes = [&view] {
        QList<LanguageModelNote*> shown;
        for (LanguageModelNote* note : view->findChildren<LanguageModelNote*>())
            if (note->isVisibleTo(view.get()))
                shown << note;
        return shown;
    };
    EXPECT_TRUE(notes().isEmpty());

    // One summary failed for a reason of its own, then the next one teaches that no service is set up.
    summaries = Answer::Fail;
    store->summarize(first.id);
    settle();
    // The first failure has to show before the service is reported missing. Otherwise its
    // disappearance further down would prove nothing.
    ASSERT_NE(view->row(first.id)->statusView(), nullptr);
    LanguageModelStatus::shared().setMissing(true);
    store->summarize(second.id);
    settle();
    // The first recording's earlier failure is cleared too, not just kept from appearing for the
    // second. The note on the page replaces both.
    EXPECT_TRUE(store->summaryFailed().isEmpty());
    EXPECT_EQ(view->row(first.id)->statusView(), nullptr);
    EXPECT_EQ(view->row(second.id)->statusView(), nullptr);
    EXPECT_EQ(view->row(second.id)->failure(), std::nullopt);
    ASSERT_EQ(notes().size(), 1);
    const QLabel* said = notes().first()->findChild<QLabel*>(u"languageModelNoteText"_s);
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->text(), LanguageModelStatus::explanation());
    EXPECT_FALSE(store->summarizing().contains(second.id)) << "nothing is asked while it lasts";
    QMenu menu;
    view->row(second.id)->itemRow()->menu()->fill(menu);
    const QStringList offered = titles(menu);
    EXPECT_TRUE(offered.contains(u"Retry transcript"_s)) << offered.join(u'|').toStdString();
    // The filter finds the word anywhere in a title, so it also catches a disabled "[Summarize]"
    // and "Summarize again". The entry has to be gone, not just greyed out, while the transcript
    // can still be retried.
    EXPECT_TRUE(offered.filter(u"Summarize"_s).isEmpty()) << offered.join(u'|').toStdString();

    LanguageModelStatus::shared().setMissing(false);
    // No events are processed in between, so the note has to hide as soon as the status changes.
    EXPECT_TRUE(notes().isEmpty());
}

TEST_F(MediaRowTest, RecordingMenuEntriesFollowTheTranscriptAndTheWork)
{
    // The file is in a folder of the user's own, so it can be shown there.
    const QStringList tail{u"Versions"_s, u"-"_s, u"Download"_s, u"Show in Files"_s, u"-"_s, u"Delete"_s};
    // Only the transcript and summary entries differ between the cases. The rest of the menu is
    // fixed here, so each case also checks that nothing else moves.
    const auto menu = [&tail](const QString& transcribe, const QString& summarize) {
        return QStringList{u"Copy link"_s, u"Edit"_s, u"-"_s, transcribe, summarize} + tail;
    };
    using Change = std::function<void(MediaRecord&)>;
    // Brackets mark disabled entries. An unknown sound track still allows transcribing, a known
    // lack of one does not. An empty transcript counts as made, hence "Retry transcript", but
    // gives nothing to summarize. While a transcript is being made both entries are disabled.
    const struct {
        const char* what;
        Change change;
        bool transcribing;
        QStringList expected;
    } cases[] = {
        {"not measured yet", [](MediaRecord&) {}, false, menu(u"Transcribe"_s, u"[Summarize]"_s)},
        {"no sound track", [](MediaRecord& r) { r.hasAudio = false; }, false, menu(u"[Transcribe]"_s, u"[Summarize]"_s)},
        {"a transcript with no lines",
         [](MediaRecord& r) { (*r.versions)[0].transcript = QList<TranscriptLine>{}; },
         false,
         menu(u"Retry transcript"_s, u"[Summarize]"_s)},
        {"transcribed and summarised",
         [](MediaRecord& r) {
             (*r.versions)[0].transcript = lines();
             (*r.versions)[0].summary = u"Done"_s;
             r.hasAudio = true;
         },
         false,
         menu(u"Retry transcript"_s, u"Summarize again"_s)},
        {"while transcribing", [](MediaRecord& r) { r.hasAudio = true; }, true,
         menu(u"[Transcribe]"_s, u"[Summarize]"_s)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MediaRecord made = recording();
        // The change is made before the library opens, so it arrives through the index file like
        // any stored record.
        c.change(made);
        auto store = open(MediaKind::Recording, {made});
        if (c.transcribing) {
            transcripts = Answer::Hold;
            store->transcribe(made.id);
        }
        auto row = makeRow(*store, made.id);
        EXPECT_EQ(menuOf(*row), c.expected);
        for (const OneShot<bool>& gate : std::exchange(held, {}))
            gate.set(false);
        settle();
    }
}

TEST_F(MediaRowTest, VersionsNewestFirstWithTheCurrentOnAndAllDisabledWhilePreparing)
{
    MediaRecord made = record(MediaKind::Recording, u"talk.mp4"_s);
    makeFile(made.path);
    const QDateTime day = made.date;
    // Listed from oldest to newest, while the menu is expected the other way round. The middle one
    // is made current, so a menu that simply checked the newest entry would fail.
    QList<MediaVersion> three{version(u"file.mp4"_s, day.addDays(-2)), version(u"v-b.mp4"_s, day.addDays(-1)),
                              version(u"v-c.mp4"_s, day)};
    three[0].id = made.id;
    made.versions = three;
    made.currentVersion = three[1].id;
    auto store = open(MediaKind::Recording, {made});
    // Version numbers count from 1 at the oldest, so number 3 takes the date of the list's third
    // entry, the newest.
    const auto label = [&](int number) {
        return u"Version %1 · %2"_s.arg(number).arg(page::dateAndTime(three[number - 1].date));
    };
    {
        auto row = makeRow(*store, made.id);
        EXPECT_EQ(versionsOf(*row), (QStringList{label(3), label(2) + u" (on)"_s, label(1), u"-"_s,
                                                 u"Record a new version"_s, u"Upload new version"_s}));
        // Choosing another version switches to it; choosing the current one again changes nothing.
        QMenu menu;
        row->fillMenu(menu);
        QMenu* versions = find(menu, u"Versions"_s)->menu();
        find(*versions, label(2))->trigger();
        EXPECT_EQ(store->record(made.id)->current().id, three[1].id);
        // Triggering a checkable action normally flips its mark. Choosing the current version
        // again must leave the mark on.
        EXPECT_TRUE(find(*versions, label(2))->isChecked());
        find(*versions, label(3))->trigger();
        EXPECT_EQ(store->record(made.id)->current().id, three[2].id);
    }
    // The new version is still being prepared when the next row is built, since no events run in
    // between.
    store->addVersion(made.id, makeFile(root.path() + u"/Movies/take4.mp4"_s));
    auto row = makeRow(*store, made.id);
    // Every entry must be a divider or stand in brackets. This includes the two that would add yet
    // another version.
    for (const QString& entry : versionsOf(*row)) {
        SCOPED_TRACE(entry.toStdString());
        EXPECT_TRUE(entry == u"-"_s || entry.startsWith(u'[')) << "disabled while the new version is prepared";
    }
}

TEST_F(MediaRowTest, AScreenshotRowHasNoTranscriptEntriesAndShowsInFilesOnlyAUsersOwnCopy)
{
    // This record's file is only in the account, while the second one also has a file here. "Show
    // in Files" may appear for the second alone.
    MediaRecord cloudOnly = record(MediaKind::Screenshot, u"only-in-the-account.png"_s);
    MediaRecord mine = record(MediaKind::Screenshot, u"mine.png"_s, 1);
    makeFile(mine.path);
    auto store = open(MediaKind::Screenshot, {cloudOnly, mine});
    auto row = makeRow(*store, cloudOnly.id);
    EXPECT_EQ(menuOf(*row), (QStringList{u"Copy link"_s, u"Edit"_s, u"-"_s, u"Versions"_s, u"-"_s, u"Download"_s,
                                         u"-"_s, u"Delete"_s}));
    // A record without a version list still shows one version, dated like the record and marked as
    // current.
    EXPECT_EQ(versionsOf(*row), (QStringList{u"Version 1 · "_s + page::dateAndTime(cloudOnly.date) + u" (on)"_s,
                                             u"-"_s, u"Take a new screenshot"_s, u"Upload new version"_s}));
    EXPECT_EQ(row->thumbnail()->placeholderSymbol(), u"photo"_s);

    auto own = makeRow(*store, mine.id);
    QMenu menu;
    own->fillMenu(menu);
    find(menu, u"Show in Files"_s);
    // The entry must come directly after "Download", so its position is compared and not only its
    // presence.
    EXPECT_EQ(titles(menu).indexOf(u"Show in Files"_s), titles(menu).indexOf(u"Download"_s) + 1);
}

TEST_F(MediaRowTest, PlaceholdersNameTheKindOfMedia)
{
    // The upper-case extension shows that the kind is recognised whatever the letter case. The
    // sound-only recording gets the waveform and the .mp4 the video symbol.
    MediaRecord voice = record(MediaKind::Recording, u"Recording 1.M4A"_s);
    MediaRecord screen = record(MediaKind::Recording, u"Screen Recording 1.mp4"_s, 1);
    auto store = open(MediaKind::Recording, {voice, screen});
    EXPECT_EQ(makeRow(*store, voice.id)->thumbnail()->placeholderSymbol(), u"waveform"_s);
    EXPECT_EQ(makeRow(*store, screen.id)->thumbnail()->placeholderSymbol(), u"play.rectangle"_s);
}

TEST_F(MediaRowTest, ACopiedLinkShowsTheCheckmarkForItsOwnSecondAndAHalf)
{
    const MediaRecord made = record(MediaKind::Screenshot, u"s.png"_s);
    auto store = open(MediaKind::Screenshot, {made});
    auto row = makeRow(*store, made.id);
    const QString idleHelp = row->linkButton()->toolTip();
    EXPECT_EQ(idleHelp, u"Copy link. Anyone with the link can see it."_s);

    // Offline: nothing changes.
    row->linkButton()->click();
    settle();
    EXPECT_FALSE(row->linkCopied());
    EXPECT_EQ(row->linkButton()->symbol(), u"link"_s);
    EXPECT_EQ(row->linkButton()->toolTip(), idleHelp);

    sync.shareLink = QUrl(u"http://127.0.0.1:54321/s/Zk3pQ"_s);
    row->linkButton()->click();
    // The link is fetched asynchronously, so the checkmark is waited for. The clock under the
    // test's control stands still meanwhile, and the feedback can't run out during the wait.
    QTRY_VERIFY(row->linkCopied());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"http://127.0.0.1:54321/s/Zk3pQ"_s);
    EXPECT_EQ(row->linkButton()->symbol(), u"checkmark"_s);
    EXPECT_EQ(row->linkButton()->toolTip(), u"Link copied"_s);
    // With the pointer gone the buttons would fade out. It is the feedback that keeps them
    // visible, until it ends further down.
    leave(*row);
    EXPECT_EQ(row->itemRow()->clusterOpacity(), 1) << "the buttons stay while the pointer is elsewhere";

    // A second copy within the time does not extend it.
    clock.advance(1000ms);
    row->linkButton()->click();
    settle();
    // The clock is now at 1499 ms after the first copy and the checkmark still shows. One more
    // millisecond makes 1500 and ends it. Had the second click restarted the time, it would last
    // until 2500.
    clock.advance(499ms);
    EXPECT_TRUE(row->linkCopied());
    clock.advance(1ms);
    EXPECT_FALSE(row->linkCopied());
    EXPECT_EQ(row->linkButton()->symbol(), u"link"_s);
    // The pointer left long ago, so the buttons fade as soon as the feedback no longer holds them.
    EXPECT_EQ(row->itemRow()->clusterOpacity(), 0);
}

TEST_F(MediaRowTest, ARowGoneDuringItsCopyOrItsFeedbackIsLeftAlone)
{
    const MediaRecord made = record(MediaKind::Screenshot, u"s.png"_s);
    auto store = open(MediaKind::Screenshot, {made});
    sync.shareLink = QUrl(u"http://127.0.0.1:54321/s/Zk3pQ"_s);

    auto row = makeRow(*store, made.id);
    row->linkButton()->click();
    QTRY_VERIFY(row->linkCopied());
    row.reset();  // rebuilt by a store change while the checkmark shows
    // Moves past the 1500 ms at which the checkmark would have ended. Whatever was waiting on the
    // clock must not reach for the deleted row.
    clock.advance(2000ms);

    // The second half deletes the row while its link is still being fetched. The answer is
    // released only afterwards and has to cope with the missing row.
    sync.holdLinks = true;
    row = makeRow(*store, made.id);
    row->linkButton()->click();
    row.reset();
    sync.releaseLinks();
    settle();
    clock.advance(2000ms);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"http://127.0.0.1:54321/s/Zk3pQ"_s);
}

TEST_F(MediaRowTest, AClickOpensTheSharePageAtTheHitsSecondOrTogglesWhileSelecting)
{
    MediaRecord talk = recording({{{1.5, u"Welcome everyone"_s}, {83.9, u"Revenue grew in the north"_s}}});
    talk.title = u"Quarterly review"_s;
    MediaRecord other = record(MediaKind::Recording, u"other.mp4"_s, 5);
    auto store = open(MediaKind::Recording, {talk, other});
    sync.shareLink = QUrl(u"http://127.0.0.1:54321/s/Zk3pQ"_s);
    auto view = std::make_unique<MediaLibraryView>(*store, coordinator, clock);
    view->resize(1000, 800);
    view->show();
    settle();

    // "north" is found in the line at 83.9 seconds, and the page opens with t=83: the fraction is
    // cut off, not rounded. "quarterly" is found in the title, which has no time, so the link is
    // opened as it is.
    const struct {
        QString search;
        QString opened;
    } cases[] = {
        {u"north"_s, u"http://127.0.0.1:54321/s/Zk3pQ?t=83"_s},
        {u"quarterly"_s, u"http://127.0.0.1:54321/s/Zk3pQ"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        workspace.opened.clear();
        view->setSearch(c.search);
        settle();
        MediaRow* row = view->row(talk.id);
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row->itemRow(), Qt::LeftButton, {}, QPoint(300, 20));
        // The link has to be fetched before the page can open, so the call is waited for.
        QTRY_COMPARE(workspace.opened.size(), 1);
        EXPECT_EQ(workspace.opened.first().toString(), c.opened);
    }

    view->setSearch({});
    settle();
    // One selected row puts the page in selection mode. From then on a click on another row adds
    // it to the selection and no longer opens its link.
    view->row(other.id)->itemRow()->box()->click();
    workspace.opened.clear();
    QTest::mouseClick(view->row(talk.id)->itemRow(), Qt::LeftButton, {}, QPoint(300, 20));
    // Lets posted work run first, so that a link opened by mistake would have been logged before
    // the list is checked.
    settle();
    EXPECT_EQ(view->selection(), (QSet<QString>{talk.id, other.id}));
    EXPECT_TRUE(workspace.opened.isEmpty());
}

TEST_F(MediaRowTest, OutsideTextIsDrawnAsTypedAndClamped)
{
    MediaRecord made = record(MediaKind::Screenshot, u"s.png"_s);
    made.title = u"<b>not bold</b>"_s;
    // Ten thousand letters without a space leave nowhere to wrap, so the row has to cut the text
    // to keep its size.
    made.description = QString(10'000, u'x');
    auto store = open(MediaKind::Screenshot, {made});
    auto row = makeRow(*store, made.id);
    settle();
    EXPECT_EQ(row->text()->titleLabel()->text(), u"<b>not bold</b>"_s);
    // A QLabel left to itself detects markup and would draw this title in bold. Plain text has to
    // be set explicitly for titles that come from outside.
    EXPECT_EQ(row->text()->titleLabel()->textFormat(), Qt::PlainText);
    ASSERT_NE(row->text()->secondLine(), nullptr);
    // Even at a width of 600 the text comes to a single line, which is what keeps the row's height
    // within bounds.
    EXPECT_EQ(row->text()->secondLine()->lines(600).size(), 1);
    EXPECT_LT(row->sizeHint().height(), 120);
    EXPECT_LE(row->minimumSizeHint().width(), 800) << "a long text never widens the row";
}

TEST_F(MediaRowTest, AReceivedItemWithoutADescriptionSaysWhoSentIt)
{
    // The sender's name is trimmed, so "  Ana  " gives "From Ana", and an empty description counts
    // as none. A sender made up of spaces gives no second line at all, just like a missing one.
    const struct {
        std::optional<QString> sender;
        std::optional<QString> description;
        std::optional<QString> shown;
    } cases[] = {
        {u"Ana"_s, std::nullopt, u"From Ana"_s},
        {u"  Ana  "_s, u""_s, u"From Ana"_s},
        {u"Ana"_s, u"The cart is wrong"_s, u"The cart is wrong"_s},  // the item's own words come first
        {u"   "_s, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender.value_or(u"(none)"_s).toStdString());
        MediaRecord made = record(MediaKind::Screenshot, u"share1.png"_s);
        made.sender = c.sender;
        made.description = c.description;
        // The request is set in all cases, so the ones without a second line show that it takes a
        // usable name and not only a received item.
        made.request = u"checkout"_s;
        auto store = open(MediaKind::Screenshot, {made});
        auto row = makeRow(*store, made.id);
        settle();
        if (c.shown) {
            ASSERT_NE(row->text()->secondLine(), nullptr);
            EXPECT_EQ(row->text()->secondLine()->text(), *c.shown);
        } else {
            EXPECT_EQ(row->text()->secondLine(), nullptr);
        }
        // There is no title, so the row shows the file's name without its extension: "share1.png"
        // becomes "share1".
        EXPECT_EQ(row->text()->titleLabel()->text(), u"share1"_s);
    }
}

class EditMediaSheetTest : public MediaPagesFixture {
protected:
    std::unique_ptr<MediaLibrary> store;  // outlives the window and the page in it
    MediaWindow window;
    // Owned by the window once showPage() has passed it on. It is null before that.
    MediaLibraryView* view = nullptr;

    void showPage(const QList<MediaRecord>& records)
    {
        store = open(MediaKind::Screenshot, records);
        view = new MediaLibraryView(*store, coordinator, clock);
        window.show(view);
        settle();
    }
    // Opens the sheet through the row's menu, as a user would. The result is null when the modal
    // shows something other than an edit sheet, and the sheet belongs to the window, so the
    // pointer is good only until it closes.
    EditMediaSheet* edit(const QString& id)
    {
        QMenu menu;
        view->row(id)->fillMenu(menu);
        find(menu, u"Edit"_s)->trigger();
        settle();
        return qobject_cast<EditMediaSheet*>(window.center->content());
    }
};

TEST_F(EditMediaSheetTest, SavesWhatIsTypedThroughTheLibrary)
{
    MediaRecord untitled = record(MediaKind::Screenshot, u"Screenshot 2026-03-04 at 09.15.00.png"_s);
    MediaRecord described = record(MediaKind::Screenshot, u"b.png"_s, 1);
    described.title = u"Old name"_s;
    described.description = u"Old description"_s;
    showPage({untitled, described});

    EditMediaSheet* sheet = edit(untitled.id);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(window.center->width(), 420);
    // The record has no title, so the field offers the file's name without ".png". The same text
    // serves as the placeholder once the field is emptied.
    EXPECT_EQ(sheet->nameField()->text(), u"Screenshot 2026-03-04 at 09.15.00"_s);
    EXPECT_EQ(sheet->nameField()->placeholderText(), u"Screenshot 2026-03-04 at 09.15.00"_s);
    EXPECT_EQ(QApplication::focusWidget(), sheet->nameField());
    EXPECT_TRUE(sheet->descriptionEditor()->toPlainText().isEmpty());
    EXPECT_TRUE(sheet->actions()->confirmButton()->isEnabled());
    // Saved without a change: the name in the field came from the file, and writing it into the
    // record would turn a fallback into a real title.
    QTest::mouseClick(sheet->actions()->confirmButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(window.center->isShowing());
    EXPECT_EQ(store->record(untitled.id)->title, std::nullopt) << "the base name is no title";

    sheet = edit(described.id);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameField()->text(), u"Old name"_s);
    EXPECT_EQ(sheet->descriptionEditor()->toPlainText(), u"Old description"_s);
    sheet->nameField()->clear();
    // Spaces and a line break alone count as empty. Both fields must end up unset in the record
    // and not stored as empty strings.
    sheet->descriptionEditor()->setPlainText(u" \n "_s);
    // Return in the name field saves just as the button does.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(store->record(described.id)->title, std::nullopt);
    EXPECT_EQ(store->record(described.id)->description, std::nullopt);
}

// Titles and descriptions from the account keep tabs, line breaks, marks and flags; a name the list shows
// cleaned is no title. Saved untouched, the index keeps every byte and nothing goes to the account; a
// change of one field leaves the other as stored.
TEST_F(EditMediaSheetTest, SavedUntouchedTheStoredRecordKeepsEveryByte)
{
    // A single flag made of seven code points, which are given as numbers because most of them
    // have no visible form. Losing one would change the flag, so it tests that a save keeps such
    // sequences whole.
    const QString england = QString::fromUcs4(U"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F");
    MediaRecord titled = record(MediaKind::Screenshot, u"a.png"_s);
    titled.title = u"  Plan\tB \u202Eend "_s + england + u"\u3164 "_s;
    titled.description = u"line one\r\nline two\tcolumn\n\n\u200B last \U0001F469\u200D\U0001F4BB\n"_s;
    // Has no title, so the field is filled from the file's name, and that name holds characters
    // which can't be seen. Saving must not mistake the difference between shown and stored text
    // for an edit.
    MediaRecord hiddenInName = record(MediaKind::Screenshot, u"Shot\u200B 1\u3164.png"_s, 1);
    MediaRecord baseNamed = record(MediaKind::Screenshot, u"b.png"_s, 2);
    baseNamed.title = u"b"_s;  // as another client may have stored it
    showPage({titled, hiddenInName, baseNamed});
    const QString indexPath = MediaPaths::indexPath(MediaKind::Screenshot);
    // Waits for the library to finish writing before it reads, as the file could otherwise be
    // older than the last change. If the file can't be opened the result is empty, which the
    // assertion below would catch.
    const auto indexBytes = [&] {
        store->waitUntilWritten();
        QFile index(indexPath);
        return index.open(QIODevice::ReadOnly) ? index.readAll() : QByteArray();
    };
    const QByteArray before = indexBytes();
    ASSERT_FALSE(before.isEmpty());

    // The name is what the field should show: the stored title, or else the file's name without
    // its extension. The records are held by reference and live as long as the test.
    const struct {
        const MediaRecord& record;
        QString name;
    } rows[] = {
        {titled, *titled.title},
        {hiddenInName, u"Shot\u200B 1\u3164"_s},
        {baseNamed, u"b"_s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        // A copy taken before the sheet opens. The whole record is compared with it after the
        // save, so a change to a field that the sheet doesn't show would be noticed too.
        const MediaRecord stored = *store->record(row.record.id);
        EXPECT_EQ(stored.title, row.record.title);
        EXPECT_EQ(stored.description, row.record.description);
        EditMediaSheet* sheet = edit(row.record.id);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->nameField()->text(), row.name) << "the text as stored, not as the list shows it";
        if (row.record.description) {
            QString expected = *row.record.description;
            expected.replace(u"\r\n"_s, u"\n"_s);  // the editor's own line ends
            EXPECT_EQ(sheet->descriptionEditor()->toPlainText(), expected);
        }
        QTest::mouseClick(sheet->actions()->confirmButton(), Qt::LeftButton);
        settle();
        EXPECT_FALSE(window.center->isShowing());
        EXPECT_EQ(*store->record(row.record.id), stored);
    }
    // After three saves the file is the same byte for byte, and nothing was reported to the
    // account.
    EXPECT_EQ(indexBytes(), before);
    EXPECT_TRUE(sync.reports.empty());

    EditMediaSheet* sheet = edit(titled.id);
    ASSERT_NE(sheet, nullptr);
    // The description is edited and so gets trimmed to "Rewritten". The title keeps its outer
    // spaces, because the name field was not touched.
    sheet->descriptionEditor()->setPlainText(u"  Rewritten  "_s);
    sheet->save();
    settle();
    EXPECT_EQ(store->record(titled.id)->title, titled.title) << "the name was not touched";
    EXPECT_EQ(store->record(titled.id)->description, u"Rewritten"_s);
    // Exactly one report, for the edited record. The three untouched saves before it must not have
    // added any.
    EXPECT_EQ(sync.reportedIds(SyncKind::Screenshot), QStringList{titled.id});
    EXPECT_NE(indexBytes(), before);
}

TEST_F(EditMediaSheetTest, EscapeAndAClickOutsideChangeNothingAndARebuildKeepsTheSheet)
{
    MediaRecord made = record(MediaKind::Screenshot, u"a.png"_s);
    made.title = u"Kept"_s;
    MediaRecord other = record(MediaKind::Screenshot, u"b.png"_s, 1);
    showPage({made, other});

    EditMediaSheet* sheet = edit(made.id);
    ASSERT_NE(sheet, nullptr);
    // Typed but not saved. The text must be gone when the sheet is opened again, which shows that
    // closing it discards the input.
    sheet->nameField()->setText(u"Typed"_s);
    QTest::keyClick(sheet->nameField(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(window.center->isShowing());

    sheet = edit(made.id);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameField()->text(), u"Kept"_s) << "each opening starts afresh";
    sheet->nameField()->setText(u"Typed again"_s);
    // A change of the library rebuilds every row; the sheet is the page's and stays.
    store->edit(other.id, u"Renamed elsewhere"_s, {});
    settle();
    // The same sheet object is still there with its typed text, so its life depends on the modal
    // and not on the row whose menu opened it.
    ASSERT_EQ(window.center->content(), sheet);
    EXPECT_EQ(sheet->nameField()->text(), u"Typed again"_s);
    // The sheet is 420 wide in a window of 1000, so a point in the corner hits the layer beside
    // it. The click closes the sheet and drops the typed name, as Escape does.
    QTest::mouseClick(window.layer, Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_FALSE(window.center->isShowing());
    EXPECT_EQ(store->record(made.id)->title, u"Kept"_s);
}

}  // namespace
