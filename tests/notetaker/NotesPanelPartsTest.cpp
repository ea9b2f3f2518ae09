/*
 * Checks the parts of the notes panel one by one: the transcript, the source toggles and
 * microphone menu, the recording status, the level bars, the Ask tab and the symbols. Transcript
 * tests fill a view directly and read back its rows, its document and its scroll position. Tests
 * on the fixture set a note's state, look at what the widgets show, and read from note.calls what
 * the widgets asked of the note. Long transcripts are built partly at once and partly from the
 * event loop, so a test must let it run until isComplete() before it judges the whole.
 */
#include "NotesViewFixture.h"

#include "notetaker/MeetingStore.h"

#include "speech/LanguageModelStatus.h"
#include "ui/BusySpinner.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextBlock>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using State = LiveNoteControl::State;
using test::NotesViewFixture;

TranscriptSegment segment(Speaker speaker, double start, const QString& text)
{
    return TranscriptSegment::make(speaker, start, text);
}

// Speakers alternate from You, and starts lie 4 s apart, so segment 40 starts at 160 s with the
// default `from`. The number in the text is the index, whatever `from` is.
QList<TranscriptSegment> manySegments(int count, double from = 0)
{
    QList<TranscriptSegment> segments;
    for (int i = 0; i < count; ++i)
        segments << segment(i % 2 ? Speaker::Others : Speaker::You, from + i * 4, u"line %1 of the call"_s.arg(i));
    return segments;
}

TEST(TranscriptRows, ShowTimesCutToWholeSecondsAndPendingRowsYouFirst)
{
    TranscriptView view(true);
    // Times are cut, not rounded: 59.99 gives 0:59, and 3725.9 is one hour, two minutes and five
    // seconds. The partials are passed with Others first to show that the view puts You first by
    // itself.
    view.setTranscript({segment(Speaker::Others, 59.99, u"a"_s), segment(Speaker::You, 65, u"b"_s),
                        segment(Speaker::Others, 3725.9, u"<b>x</b> & y"_s)},
                       {{Speaker::Others, u"and then"_s}, {Speaker::You, u"right"_s}});
    QList<std::tuple<QString, QString, QString, bool>> shown;
    for (const TranscriptView::Row& row : view.rows())
        shown.append({row.speaker, row.time, row.text, row.pending});
    const QList<std::tuple<QString, QString, QString, bool>> expected = {
        {u"Others"_s, u"0:59"_s, u"a"_s, false},
        {u"You"_s, u"1:05"_s, u"b"_s, false},
        {u"Others"_s, u"1:02:05"_s, u"<b>x</b> & y"_s, false},  // as said, never markup
        {u"You"_s, {}, u"right"_s, true},
        {u"Others"_s, {}, u"and then"_s, true},
    };
    EXPECT_EQ(shown, expected);
    // An empty partial makes no row.
    view.setTranscript({}, {{Speaker::You, u""_s}});
    EXPECT_TRUE(view.rows().isEmpty());
}

TEST(TranscriptRows, AnEndSegmentOrAPartialEditsInPlaceAndAnEarlierOneRebuilds)
{
    TranscriptView view(true);
    QList<TranscriptSegment> segments = manySegments(3);
    view.setTranscript(segments, {});
    // Taken after the first fill, so the comparisons below count only the rebuilds that later
    // changes cause.
    const int built = view.rebuilds();
    view.setTranscript(segments, {{Speaker::You, u"so"_s}});
    view.setTranscript(segments, {{Speaker::You, u"so we"_s}});
    segments << segment(Speaker::You, 20, u"so we agree"_s);
    view.setTranscript(segments, {});
    // The three segments start at 0, 4 and 8 s, so the one at 20 s belongs at the end, where the
    // pending row stood, and the existing rows can stay.
    EXPECT_EQ(view.rebuilds(), built);
    ASSERT_EQ(view.rows().size(), 4);
    EXPECT_EQ(view.rows().last().text, u"so we agree"_s);
    // The other side's utterance started earlier and lands before the last row.
    segments.insert(3, segment(Speaker::Others, 10, u"fine"_s));
    // A start of 10 s falls between 8 and 20, ahead of a row already drawn; that costs exactly one
    // rebuild.
    view.setTranscript(segments, {});
    EXPECT_EQ(view.rebuilds(), built + 1);
    EXPECT_EQ(view.rows().at(3).text, u"fine"_s);
    EXPECT_EQ(view.rows().at(4).text, u"so we agree"_s);
}

// The colour of the text of a row's body, read back from the document.
QColor rowTextColour(const TranscriptView& view)
{
    // A row is a header block followed by a text block, so the search goes by the "line" that
    // manySegments() puts first in its texts. With no such row the colour returned is invalid and
    // equals no theme colour.
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        if (!block.text().isEmpty() && block.text().startsWith(u"line"_s))
            return block.begin().fragment().charFormat().foreground().color();
    return {};
}

TEST(TranscriptRows, TextTakesTheColoursOfTheWindowItIsShownInAndFollowsItsChanges)
{
    QWidget window;
    setAppearance(&window, Appearance::Light);
    window.resize(500, 400);
    // Built before it has a window, as a page does before it is placed.
    auto* view = new TranscriptView(false);
    view->setTranscript(manySegments(3), {});
    // The window turns dark before the view joins it, so the first check fails if the view keeps
    // the colours it was filled with.
    setAppearance(&window, Appearance::Dark);
    // From here the window owns the view and deletes it.
    view->setParent(&window);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(rowTextColour(*view), Theme::Colors::textPrimary.resolve(Appearance::Dark));
    // No events are processed after this change: the text must have its new colours by the time
    // the call returns.
    setAppearance(&window, Appearance::Light);
    EXPECT_EQ(rowTextColour(*view), Theme::Colors::textPrimary.resolve(Appearance::Light));
    EXPECT_EQ(view->rows().size(), 3);
}

// Built again in the new colours, a long transcript shows the row the reader was at, where it was.
TEST(TranscriptRows, AnAppearanceChangeKeepsTheRowInViewOfALongTranscript)
{
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live);
        QWidget window;
        setAppearance(&window, Appearance::Light);
        window.resize(500, 300);
        auto* view = new TranscriptView(live, {}, &window);
        view->resize(500, 300);
        view->setTranscript(manySegments(300), {});
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isComplete(); }, 10000));
        QScrollBar* bar = view->verticalScrollBar();
        bar->setValue(bar->maximum() / 3);
        // Reads the row at a fixed point of the viewport, so the same text before and after means
        // that the reader's place did not move.
        const auto topRow = [&] { return view->cursorForPosition(QPoint(40, 30)).block().text().toStdString(); };
        const std::string seen = topRow();
        // The point must fall on a row's text and not on its header, and not in the first row,
        // which a view thrown back to its top would show too.
        ASSERT_EQ(seen.rfind("line ", 0), 0u) << seen;
        ASSERT_NE(seen, "line 0 of the call");
        setAppearance(&window, Appearance::Dark);
        // One build for the first fill and one for the new colours.
        EXPECT_EQ(view->rebuilds(), 2);
        EXPECT_EQ(rowTextColour(*view), Theme::Colors::textPrimary.resolve(Appearance::Dark));
        // Compared twice: right after the rebuild, and again once the remaining rows are in, since
        // rows arriving above could push the view away.
        EXPECT_EQ(topRow(), seen);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isComplete(); }, 10000));
        QCoreApplication::processEvents();
        EXPECT_EQ(topRow(), seen);
    }
}

TEST(TranscriptScrolling, ALiveTranscriptFollowsItsEndAndASavedOneNeverMoves)
{
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live);
        TranscriptView view(live);
        view.resize(500, 300);
        QList<TranscriptSegment> segments = manySegments(40);
        view.setTranscript(segments, {});
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QScrollBar* bar = view.verticalScrollBar();
        // Without something to scroll, the top and the end would be the same value and the checks
        // below would pass for any view.
        ASSERT_GT(bar->maximum(), 0);
        bar->setValue(0);
        segments << segment(Speaker::You, 500, u"one more"_s);
        view.setTranscript(segments, {});
        // A live view goes to its end on new content even from the very top, while a saved one
        // keeps the 0 it was given. The next step shows that a partial counts as new content as
        // well.
        EXPECT_EQ(bar->value(), live ? bar->maximum() : 0);
        bar->setValue(0);
        view.setTranscript(segments, {{Speaker::Others, u"and"_s}});
        EXPECT_EQ(bar->value(), live ? bar->maximum() : 0);
    }
}

TEST(TranscriptScrolling, OpenedWithASearchTheFirstMatchIsCentred)
{
    QList<TranscriptSegment> segments = manySegments(60);
    // The query has neither the capitals nor the accent, so matching must ignore both. Segment 50
    // matches too, which makes the check one for the first match.
    segments[40].text = u"we met at the CAFÉ downtown"_s;
    segments[50].text = u"another cafe"_s;
    TranscriptView view(false, SearchQuery{u"cafe"_s});
    view.resize(500, 300);
    view.setTranscript(segments, {});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // rowBlock() gives the number of the row's header block, and the text is the block after it.
    // The centre is therefore measured from the top of the header to the bottom of the last line
    // of text.
    const QTextBlock header = view.document()->findBlockByNumber(view.rowBlock(segments[40].id));
    const QRect top = view.cursorRect(QTextCursor(header));
    QTextCursor end(header.next());
    end.movePosition(QTextCursor::EndOfBlock);
    const int centre = (top.top() + view.cursorRect(end).bottom()) / 2;
    EXPECT_NEAR(centre, view.viewport()->height() / 2, 12);
    // The match is drawn bold, the rest of the row is not.
    const QTextBlock text = header.next();
    // Starts false, so a match that does not stand in a fragment of its own fails the test as
    // well.
    bool boldMatch = false;
    // Qt splits a block into fragments where the character format changes, so a match drawn bold
    // is a fragment apart from the words around it.
    for (auto it = text.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.text() == u"CAFÉ"_s)
            boldMatch = fragment.charFormat().fontWeight() == QFont::Bold;
        else
            EXPECT_NE(fragment.charFormat().fontWeight(), QFont::Bold) << fragment.text().toStdString();
    }
    EXPECT_TRUE(boldMatch);
}

// A long transcript shows the rows a person sees first at once and gets the others in slices; a
// segment said meanwhile lands in its place, and the finished document is the one built at once.
TEST(TranscriptSlices, ALongTranscriptShowsItsFirstSeenRowsAtOnceAndTheRestInSlices)
{
    // What is seen first depends on how the view opens: a live one at its end (segment 199), a
    // saved one at its start (0), one with a search at its match (150).
    const struct {
        bool live;
        QString query;
        qsizetype seenFirst;  // a segment whose row must be there at once
    } cases[] = {{true, {}, 199}, {false, {}, 0}, {false, u"cafe"_s, 150}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.live);
        SCOPED_TRACE(c.query.toStdString());
        TranscriptView view(c.live, SearchQuery{c.query});
        view.resize(500, 300);
        QList<TranscriptSegment> segments = manySegments(200);
        segments[150].text = u"the café on the corner"_s;
        view.setTranscript(segments, {{Speaker::You, u"and"_s}});
        EXPECT_FALSE(view.isComplete());
        EXPECT_LT(view.rows().size(), segments.size());
        // A segment whose row is not built yet has block -1, so 0 or more means the row is there.
        EXPECT_GE(view.rowBlock(segments[c.seenFirst].id), 0);
        // Said while the slices come: at the end, with the pending row after it.
        segments << segment(Speaker::Others, 2000, u"one more thing"_s);
        // Comes while rows are still missing. The view must take the longer list into the
        // unfinished document without starting again, which the single rebuild counted at the end
        // confirms.
        view.setTranscript(segments, {{Speaker::You, u"and"_s}});
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.isComplete(); }, 10000));

        QStringList texts;
        QStringList times;
        for (const TranscriptView::Row& row : view.rows()) {
            texts << row.text;
            times << row.time;
        }
        QStringList expectedTexts;
        QStringList expectedTimes;
        for (const TranscriptSegment& said : segments) {
            expectedTexts << said.text;
            expectedTimes << MeetingStore::timestamp(said.start);
        }
        expectedTexts << u"and"_s;
        expectedTimes << QString();
        EXPECT_EQ(texts, expectedTexts);
        EXPECT_EQ(times, expectedTimes);
        // Rows stand apart by the same spacing wherever their slice put them; the first has none above.
        for (const qsizetype at : {qsizetype(0), qsizetype(1), qsizetype(109), qsizetype(110), qsizetype(139), qsizetype(140), qsizetype(141), qsizetype(200)}) {
            // The spacing is the top margin of the header block: 0 for the first row and 14 for
            // the others. Index 200 is the segment added while the slices were coming.
            const int block = view.rowBlock(segments[at].id);
            ASSERT_GE(block, 0) << at;
            EXPECT_EQ(view.document()->findBlockByNumber(block).blockFormat().topMargin(), at == 0 ? 0 : 14) << at;
            EXPECT_EQ(view.document()->findBlockByNumber(block + 1).text(), segments[at].text);
        }
        // Nothing was rebuilt once it had begun.
        EXPECT_EQ(view.rebuilds(), 1);
    }
}

// A saved transcript opened on a match near its end: the rows around the match come first, the many
// above it later, and the match stays where the reader saw it while they arrive; copying across the
// rows built apart gives the text in order.
TEST(TranscriptSlices, ASavedTranscriptOpenedOnALateMatchKeepsItInViewWhileTheRowsAboveArrive)
{
    QList<TranscriptSegment> segments = manySegments(400);
    segments[390].text = u"the café on the corner"_s;
    TranscriptView view(false, SearchQuery{u"cafe"_s});
    view.resize(500, 300);
    view.setTranscript(segments, {});
    // Too few rows for the start of the call to be among them, as the next line confirms: segment
    // 0 has no block yet.
    EXPECT_LT(view.rows().size(), 100);
    EXPECT_EQ(view.rowBlock(segments[0].id), -1);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The block is looked up again on each call, because rows inserted above the match change its
    // number.
    const auto matchTop = [&] {
        return view.cursorRect(QTextCursor(view.document()->findBlockByNumber(view.rowBlock(segments[390].id)))).top();
    };
    const int seen = matchTop();
    EXPECT_GT(seen, 0);
    EXPECT_LT(seen, view.viewport()->height());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.isComplete(); }, 10000));
    // Lets events still waiting after the last slice be handled before the position is measured.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.rows().size(), segments.size());
    EXPECT_NEAR(matchTop(), seen, 1);
    EXPECT_EQ(view.rebuilds(), 1);

    view.selectAll();
    const QString copied = view.textCursor().selectedText();
    // Qt puts U+2029 between blocks in selected text, so a row reads as header, separator, text.
    // The order comes from the document itself, and a slice inserted in the wrong place would show
    // up here.
    EXPECT_TRUE(copied.startsWith(u"You  0:00\u2029line 0 of the call\u2029Others  0:04"_s)) << copied.left(60).toStdString();
    // The first rows built sit at the match; the ones just above came in the first slice.
    const qsizetype before = copied.indexOf(u"\u2029line 339 of the call\u2029"_s);
    const qsizetype after = copied.indexOf(u"\u2029line 340 of the call\u2029"_s);
    // indexOf() gives -1 for text it does not find, so this and the two comparisons after it also
    // prove that all three lines are present.
    EXPECT_GT(before, 0);
    EXPECT_GT(after, before);
    EXPECT_LT(after, copied.indexOf(u"\u2029line 399 of the call"_s));
}

TEST(TranscriptSlices, ALiveTranscriptStaysAtItsEndOrWhereItWasScrolledWhileEarlierRowsArrive)
{
    for (const bool follows : {true, false}) {
        SCOPED_TRACE(follows);
        TranscriptView view(true);
        view.resize(500, 300);
        // Shown while still empty, so the transcript is filled and positioned in a window that
        // already has its size.
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const QList<TranscriptSegment> segments = manySegments(300);
        view.setTranscript(segments, {});
        QScrollBar* bar = view.verticalScrollBar();
        // The row in view when the user stops following: it stays in view as rows arrive above it.
        if (!follows)
            bar->setValue(bar->maximum() / 2);
        const int before = view.cursorForPosition(QPoint(10, 10)).block().blockNumber();
        // The text is kept and not the block number, since rows arriving above raise the number of
        // the same row.
        const QString seen = view.document()->findBlockByNumber(before).text();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.isComplete(); }, 10000));
        QCoreApplication::processEvents();
        if (follows) {
            EXPECT_EQ(bar->value(), bar->maximum());
        } else {
            const int after = view.cursorForPosition(QPoint(10, 10)).block().blockNumber();
            EXPECT_EQ(view.document()->findBlockByNumber(after).text(), seen);
        }
    }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class NoteSourcesView : public NotesViewFixture {};

TEST_F(NoteSourcesView, AtLeastOneSourceStaysOn)
{
    SourceToggles* sources = view().sources();
    struct Row {
        bool mic, system, micEnabled, systemEnabled;
        QString micSymbol;
        QString micHelp;
    };
    const QList<Row> rows = {
        {true, true, true, true, u"mic.fill"_s, u"Recording your mic. Click to stop."_s},
        {true, false, false, true, u"mic.fill"_s, u"Recording your mic. Click to stop."_s},
        {false, true, true, false, u"mic.slash.fill"_s, u"Not recording your mic. Click to record it."_s},
    };
    for (const Row& row : rows) {
        // The microphone goes on first so that at least one source is on after each of the three
        // calls, whatever the row before left behind.
        note.setRecordsMicrophone(true);
        note.setRecordsSystemAudio(row.system);
        note.setRecordsMicrophone(row.mic);
        // The toggle of the last source still on is disabled, which is how the user is kept from
        // turning both off: with the microphone alone, its toggle is off limits and the system
        // audio's is not.
        EXPECT_EQ(sources->microphoneToggle()->isEnabled(), row.micEnabled);
        EXPECT_EQ(sources->systemAudioToggle()->isEnabled(), row.systemEnabled);
        EXPECT_EQ(sources->microphoneToggle()->shownSymbol(), row.micSymbol);
        EXPECT_EQ(sources->microphoneToggle()->toolTip(), row.micHelp);
    }
    // The last row left the microphone off and the system audio on. The first click turns the
    // microphone on, and only that makes the second toggle clickable, so the order of the clicks
    // matters.
    note.calls.clear();
    click(sources->microphoneToggle());
    click(sources->systemAudioToggle());
    EXPECT_EQ(note.calls, (QStringList{u"setRecordsMicrophone:1"_s, u"setRecordsSystemAudio:0"_s}));
}

TEST_F(NoteSourcesView, TheMicrophoneMenuShowsWhileANoteRecordsTheMicrophone)
{
    MicrophoneMenuButton* menu = view().sources()->menuButton();
    EXPECT_FALSE(shown(menu));
    note.setState(State::Recording);
    EXPECT_TRUE(shown(menu));
    EXPECT_EQ(menu->toolTip(), u"Choose the microphone for this note"_s);
    note.setMicSource(u"USB · same mic as the call"_s);
    // A microphone source, once known, takes the place of the general tip.
    EXPECT_EQ(menu->toolTip(), u"USB · same mic as the call"_s);
    // The menu stays through a pause, as the microphone can still be chosen for the rest of the
    // note; it goes when the microphone is not recorded.
    note.setState(State::Paused);
    EXPECT_TRUE(shown(menu));
    note.setRecordsMicrophone(false);
    EXPECT_FALSE(shown(menu));
}

TEST_F(NoteSourcesView, TheMenuChecksTheNotesChoiceElseTheApplicationsElseTheDefault)
{
    const AudioInputDevice usb{7, u"alsa_input.usb"_s, u"USB Headset"_s};
    const AudioInputDevice builtIn{3, u"alsa_input.pci"_s, u"Built-in"_s};
    using Choice = LiveNoteControl::MicrophoneChoice;
    // A choice has two levels: std::nullopt means nothing was chosen, while an empty inner
    // optional is a choice of the system default. That is why the note's default wins over the
    // application's USB device below.
    struct Row {
        const char* name;
        Choice noteChoice;
        Choice preferred;
        QString checked;  // empty: no entry
    };
    const QList<Row> rows = {
        {"nothing chosen", std::nullopt, std::nullopt, u"System default (Built-in)"_s},
        {"the application's device", std::nullopt, Choice(u"alsa_input.usb"_s), u"USB Headset"_s},
        {"the application's default", std::nullopt, Choice(std::optional<QString>()), u"System default (Built-in)"_s},
        {"the note's default", Choice(std::optional<QString>()), Choice(u"alsa_input.usb"_s),
         u"System default (Built-in)"_s},
        {"the note's device", Choice(u"alsa_input.pci"_s), Choice(u"alsa_input.usb"_s), u"Built-in"_s},
        {"a device that has gone", Choice(u"alsa_input.gone"_s), std::nullopt, {}},
    };
    note.m_defaultLabel = u"System default (Built-in)"_s;
    note.setInputDevices({usb, builtIn});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The preferred device is set for each row, but the note's choice stays from one row to
        // the next when a row has none. Rows without a note choice must therefore come before the
        // first row that has one.
        note.m_preferred = row.preferred;
        if (row.noteChoice)
            note.setNoteMicrophone(*row.noteChoice);
        QMenu* menu = view().sources()->menu();
        // QMenu sends this signal as it is about to open, so the entries can be read as the user
        // would find them without a popup on the screen.
        Q_EMIT menu->aboutToShow();
        QStringList entries, checked;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            entries << action->text();
            if (action->isChecked())
                checked << action->text();
        }
        EXPECT_EQ(entries, (QStringList{u"System default (Built-in)"_s, u"USB Headset"_s, u"Built-in"_s}));
        // A device that has gone leaves no entry checked; the default is not checked in its place,
        // as that would show a choice nobody made.
        EXPECT_EQ(checked, row.checked.isEmpty() ? QStringList{} : QStringList{row.checked});
    }
    note.calls.clear();
    QMenu* menu = view().sources()->menu();
    Q_EMIT menu->aboutToShow();
    menu->actions().at(1)->trigger();  // after the section
    EXPECT_EQ(note.calls, QStringList{u"setNoteMicrophone:<none>"_s});
    // The stored value is a choice of the default, which differs from std::nullopt, where the
    // application's preference would apply.
    EXPECT_EQ(note.noteMicrophone(), LiveNoteControl::MicrophoneChoice(std::optional<QString>()));
}

TEST(RecordingClock, CountsWholeSecondsWithoutWrappingMinutes)
{
    // Minutes run on past the hour, unlike the times of transcript rows: 4503 s is 75 × 60 + 3 and
    // reads 75:03. Fractions are cut, and a negative time reads as zero.
    const QList<std::pair<double, QString>> cases = {{0, u"0:00"_s},      {59.9, u"0:59"_s},   {61, u"1:01"_s},
                                                     {3600, u"60:00"_s}, {4503, u"75:03"_s}, {-5, u"0:00"_s}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(RecordingStatus::elapsed(seconds), text) << seconds;
}

TEST_F(NoteSourcesView, TheStatusShowsABarPerRecordedSourceAndTheCaptureError)
{
    note.setStartedAt(QDateTime::currentDateTimeUtc().addSecs(-61));
    note.m_recorded = 61;
    note.setState(State::Recording);
    RecordingStatus* status = view().status();
    ASSERT_TRUE(shown(status));
    EXPECT_EQ(status->clock()->text(), u"1:01"_s);
    // The fill is the level's share of the 72 px track, so 0.5 gives 36.
    for (const auto& [level, width] : QList<std::pair<float, qreal>>{{0.f, 0}, {0.5f, 36}, {1.f, 72}}) {
        note.setMicLevel(level);
        note.setSystemAudioLevel(level);
        EXPECT_EQ(status->microphoneBar()->trackWidth(), 72);
        EXPECT_EQ(status->microphoneBar()->fillWidth(), width);
        EXPECT_EQ(status->systemAudioBar()->fillWidth(), width);
    }
    note.setSystemAudioError(u"Couldn't start capture."_s);
    EXPECT_TRUE(shown(status->warning()));
    EXPECT_EQ(status->warning()->toolTip(), u"Couldn't start capture."_s);
    // With the call's side off, neither its bar nor its error shows.
    note.setRecordsSystemAudio(false);
    EXPECT_FALSE(shown(status->systemAudioBar()));
    EXPECT_FALSE(shown(status->warning()));
    EXPECT_TRUE(shown(status->microphoneBar()));
}

// Counts the paints each watched widget gets, and the frames (repaints of the window).
class PaintCount final : public QObject {
public:
    QHash<QObject*, int> paints;
    int frames = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        else if (event->type() == QEvent::UpdateRequest)
            ++frames;
        // False passes the event on to the widget, so counting does not keep anything from being
        // drawn.
        return false;
    }
};

TEST(LevelBars, MoveFromWhereTheFillIsToEachNewLevelAndRepaintInTheSameFrames)
{
    Motion::setEnabled(true);
    // The moves are timed by a clock the test holds, so a loaded machine changes when frames come, not
    // where the fills are.
    qint64 now = 1'000'000'000;
    // The clock is shared by all bars and refers to a local variable. The guard is declared after
    // `now` and before the window, so the bars go first, then the clock is reset, and `now` goes
    // last.
    LevelBar::setMoveClock([&now] { return now; });
    const auto restore = qScopeGuard([] { LevelBar::setMoveClock({}); });
    QWidget window;
    window.resize(200, 40);
    auto* mic = new LevelBar(u"mic.fill"_s, &window);
    auto* system = new LevelBar(u"speaker.wave.2.fill"_s, &window);
    system->move(0, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    PaintCount counted;
    // Installed once the window is exposed, to count the moves and not the first drawing.
    for (QObject* watched : {static_cast<QObject*>(&window), static_cast<QObject*>(mic), static_cast<QObject*>(system)})
        watched->installEventFilter(&counted);
    for (LevelBar* bar : {mic, system})
        bar->setLevel(1);
    // A move starts where the fill is, not at the new level.
    EXPECT_EQ(mic->fillWidth(), 0);
    now += 30'000'000;  // 30 ms of the 80 ms move: 72 px * 3/8
    // Waiting is for a frame to come; the width it finds depends on the held clock alone, however
    // late the frame is.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mic->fillWidth() > 0 && system->fillWidth() > 0; }, 5000));
    const qreal partway = mic->fillWidth();
    EXPECT_DOUBLE_EQ(partway, 27);
    EXPECT_DOUBLE_EQ(system->fillWidth(), partway);
    mic->setLevel(0.25f);
    system->setLevel(0.75f);
    // A new level in the middle of a move starts from the width shown, 27, with no jump to the old
    // target of 72.
    EXPECT_EQ(mic->fillWidth(), partway);
    EXPECT_EQ(system->fillWidth(), partway);
    // Halfway through the new moves each stands halfway between where it was and its level.
    now += 40'000'000;
    ASSERT_TRUE(QTest::qWaitFor([&] { return mic->fillWidth() != partway && system->fillWidth() != partway; }, 5000));
    // Level 0.25 is 18 px and 0.75 is 54 px, so the bars stand at 22.5 and 40.5, one shrinking
    // while the other grows.
    EXPECT_DOUBLE_EQ(mic->fillWidth(), (27 + 18) / 2.0);
    EXPECT_DOUBLE_EQ(system->fillWidth(), (27 + 54) / 2.0);
    now += 40'000'000;
    ASSERT_TRUE(QTest::qWaitFor([&] { return mic->fillWidth() == 18 && system->fillWidth() == 54; }, 5000));
    now += 1'000'000'000;
    // Gives real frames time to come with the clock a second further on, in case a finished move
    // would run past its level.
    QTest::qWait(50);
    EXPECT_EQ(mic->fillWidth(), 18);  // each stays on the level it reached
    EXPECT_EQ(system->fillWidth(), 54);
    // One frame clock for both: bars moving together never cost a frame each.
    const int mostPaints = std::max(counted.paints.value(mic), counted.paints.value(system));
    // More than one paint shows that the bars did move over several frames; otherwise the limit
    // below would say little.
    EXPECT_GT(mostPaints, 1);
    // If each bar asked for frames of its own, the count would come near the sum of both bars'
    // paints. One frame more than the busier bar's paints is allowed.
    EXPECT_LE(counted.frames, mostPaints + 1);
}

class AskPanel : public NotesViewFixture {
protected:
    AskPanel() { note.setSelectedTab(LiveTab::Ask); }
    AskView& ask() { return *view().askView(); }
};

TEST_F(AskPanel, ShowsEachStateOfTheConversation)
{
    EXPECT_TRUE(shown(ask().intro()));
    EXPECT_FALSE(shown(ask().spinner()));
    EXPECT_FALSE(ask().sendButton()->isEnabled());
    note.setAskDraft(u" \t"_s);
    EXPECT_EQ(ask().field()->text(), u" \t"_s);
    EXPECT_FALSE(ask().sendButton()->isEnabled());
    // Puts the cursor after the draft without selecting it, so the typed letter is added and does
    // not replace anything.
    ask().field()->end(false);
    QTest::keyClicks(ask().field(), u"x"_s);
    EXPECT_EQ(note.askDraft(), u" \tx"_s);
    EXPECT_TRUE(ask().sendButton()->isEnabled());
    for (QAbstractButton* button : ask().quickPromptButtons())
        EXPECT_TRUE(button->isEnabled());

    // The state while a reply is awaited: a question in the list and asking set. Send is off
    // although the draft has text, so asking alone must disable it.
    note.setAskMessages({AskMessage::make(true, u"What now?"_s)});
    note.setAsking(true);
    EXPECT_FALSE(shown(ask().intro()));
    EXPECT_TRUE(shown(ask().spinner()));
    EXPECT_FALSE(ask().sendButton()->isEnabled());
    for (QAbstractButton* button : ask().quickPromptButtons())
        EXPECT_FALSE(button->isEnabled());
    QTest::keyClicks(ask().field(), u"y"_s);  // typing stays allowed
    EXPECT_EQ(note.askDraft(), u" \txy"_s);

    note.setAskMessages({AskMessage::make(true, u"What now?"_s), AskMessage::make(false, u"Ask <i>them</i>."_s)});
    note.setAsking(false);
    ASSERT_EQ(ask().bubbles().size(), 2);
    EXPECT_EQ(ask().bubbles().at(0)->objectName(), u"questionBubble"_s);
    auto* answer = qobject_cast<QLabel*>(ask().bubbles().at(1));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->text(), u"Ask <i>them</i>."_s);
    // Plain text keeps tags in a reply visible as characters, where a label left to detect the
    // format could render them.
    EXPECT_EQ(answer->textFormat(), Qt::PlainText);
    EXPECT_TRUE(answer->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(shown(ask().spinner()));
    // On again because asking is over and the draft typed meanwhile, which is not blank, is still
    // there.
    EXPECT_TRUE(ask().sendButton()->isEnabled());
}

TEST_F(AskPanel, QuickPromptsReturnAndSendPassTheirQuestionToAsk)
{
    QTest::keyClicks(ask().field(), u"  typed  "_s);
    click(ask().quickPromptButtons().at(2));
    QTest::keyClick(ask().field(), Qt::Key_Return);
    click(ask().sendButton());
    // A prompt button sends its full question, not its title, and leaves the typed draft alone.
    // Return and Send then pass on that draft with its spaces, so trimming is not the view's work.
    EXPECT_EQ(note.calls, (QStringList{u"ask:Recap the conversation so far in a few lines."_s, u"ask:  typed  "_s,
                                       u"ask:  typed  "_s}));
    QStringList titles;
    for (QAbstractButton* button : ask().quickPromptButtons())
        titles << button->text();
    EXPECT_EQ(titles, (QStringList{u"What should I say?"_s, u"Follow-up questions"_s, u"Recap"_s}));
}

TEST_F(AskPanel, EachNewMessageScrollsIntoView)
{
    QList<AskMessage> messages;
    for (int i = 0; i < 30; ++i) {
        messages << AskMessage::make(i % 2 == 0, u"message %1 with enough words to take a line or two"_s.arg(i));
        note.setAskMessages(messages);
        // Runs the event loop between messages, so that each one is laid out and scrolled to
        // before the next arrives.
        QTest::qWait(0);
    }
    QScrollBar* bar = ask().conversation()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    QWidget* last = ask().bubbles().last();
    const QRect inView(QPoint(0, 0), ask().conversation()->viewport()->size());
    // The bubble's rectangle is brought into the viewport's coordinates, and contains() asks for
    // the whole of it to be in view, not just its first line.
    const QRect lastRect(last->mapTo(ask().conversation()->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(inView.contains(lastRect)) << lastRect.top() << " " << lastRect.bottom() << " in " << inView.height();
}

class NoLanguageModel : public AskPanel {
protected:
    // The status is shared by the whole process; resetting it here also covers a test that stops
    // early at a failed ASSERT.
    ~NoLanguageModel() override { LanguageModelStatus::shared().setMissing(false); }
};

TEST_F(NoLanguageModel, ThePanelSaysOnceWhyNoQuestionCanBeAskedAndOffersNone)
{
    QTest::keyClicks(ask().field(), u"what now"_s);
    // Send must be on beforehand, or its being off later could come from an empty field and not
    // from the missing model.
    ASSERT_TRUE(ask().sendButton()->isEnabled());
    LanguageModelStatus::shared().setMissing(true);
    EXPECT_TRUE(shown(ask().intro()));
    EXPECT_EQ(ask().intro()->text(), LanguageModelStatus::explanation());
    EXPECT_TRUE(ask().intro()->text().contains(u"CORVANE_CHAT_URL"_s));
    EXPECT_FALSE(ask().field()->isEnabled());
    EXPECT_FALSE(ask().sendButton()->isEnabled());
    for (QAbstractButton* button : ask().quickPromptButtons())
        EXPECT_FALSE(button->isEnabled());
    // Return and a prompt button are tried on the disabled widgets too, since either would
    // otherwise be another way to ask.
    QTest::keyClick(ask().field(), Qt::Key_Return);
    click(ask().quickPromptButtons().at(0));
    EXPECT_TRUE(note.calls.filter(u"ask:"_s).isEmpty());

    // Once a reply shows the service is there, the panel asks again as before.
    LanguageModelStatus::shared().setMissing(false);
    EXPECT_NE(ask().intro()->text(), LanguageModelStatus::explanation());
    EXPECT_TRUE(ask().field()->isEnabled());
    // The draft typed before the model went missing was kept, so Send comes back without new
    // typing.
    EXPECT_TRUE(ask().sendButton()->isEnabled());
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(NotesPanelSymbols, EverySymbolThePanelDrawsHasADrawing)
{
    // The list is kept by hand: a symbol the panel starts to use is checked only once its name is
    // added here.
    for (const QString& name :
         {u"waveform"_s, u"sparkles"_s, u"mic.fill"_s, u"mic.slash"_s, u"mic.slash.fill"_s, u"speaker.wave.2.fill"_s,
          u"speaker.slash"_s, u"speaker.slash.fill"_s, u"moon"_s, u"timer"_s, u"wand.and.stars"_s, u"bubble.left"_s,
          u"arrow.triangle.2.circlepath"_s, u"arrow.up"_s, u"exclamationmark.triangle.fill"_s, u"chevron.down"_s}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(Symbols::isKnown(name));
        const QImage image = Symbols::pixmap(name, 16, QFont::Normal, Qt::white).toImage();
        ASSERT_FALSE(image.isNull());
        // Counts the pixels that are not fully transparent, so a name that is known but draws
        // nothing, or a mere speck, fails as well.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
        EXPECT_GT(inked, 10);
    }
}

}  // namespace
}  // namespace corvane
