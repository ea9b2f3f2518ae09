/*
 * Shows one media library, of screenshots or of recordings, as a searchable list, with the
 * library's kind choosing the texts, main button, intro card and row actions. Records are
 * addressed by an index that goes through m_own, the positions reloadRecords takes from the
 * library, to a record in the library's own list. makeRow and rebindRow turn such a record into a
 * MediaRow, and the library's progress, failure and thumbnail signals then update rows that have
 * been made. The coordinator supplies recorder state, shortcuts and folders and carries out
 * captures, while scrolling decides which rows rest or wake.
 */
#include "pages/MediaLibraryView.h"

#include "library/MediaLibrary.h"
#include "pages/EditMediaSheet.h"
#include "pages/LanguageModelNote.h"
#include "pages/MediaPageCoordinator.h"
#include "pages/MediaRow.h"
#include "pages/MediaSearch.h"
#include "pages/PageSupport.h"
#include "ui/BasicViews.h"
#include "ui/DemoVignettes.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"
#include "ui/SelectionControls.h"
#include "ui/ShortcutKeys.h"

#include <QScrollBar>
#include <QVBoxLayout>
#include <QShowEvent>

using namespace Qt::StringLiterals;

namespace corvane {

// Static and given the kind, because the constructor calls it to build the base class, before
// m_store is set. QObject::tr files these strings under the "QObject" translation context; a plain
// tr would look them up under this class instead.
RecordListPage::Texts MediaLibraryView::textsOf(MediaKind kind)
{
    const QString bulkDelete = QObject::tr("They go to the Trash, so you can still get them back.");
    if (kind == MediaKind::Recording)
        return {QObject::tr("Recording"), QObject::tr("Search recordings"), QObject::tr("recording"),
                QObject::tr("recordings"), bulkDelete};
    return {QObject::tr("Screenshot"), QObject::tr("Search screenshots"), QObject::tr("screenshot"),
            QObject::tr("screenshots"), bulkDelete};
}

MediaLibraryView::MediaLibraryView(MediaLibrary& store, MediaPageCoordinator& coordinator, Clock& clock,
                                   QWidget* parent)
    : RecordListPage(RecordSource::of(store, &MediaLibrary::syncIDs, &MediaLibrary::recordsChanged),
                     textsOf(store.kind()), parent),
      m_store(store), m_coordinator(coordinator), m_clock(clock)
{
    m_editor = new EditMediaPresenter(this, store);
    // The order is a contract with the connections below, which name each set by its index. Each
    // entry starts with the set's present contents, so the first change signal is compared with
    // what held at construction.
    m_sets = {{&MediaLibrary::processing, store.processing()},
              {&MediaLibrary::transcribing, store.transcribing()},
              {&MediaLibrary::summarizing, store.summarizing()},
              {&MediaLibrary::transcriptFailed, store.transcriptFailed()},
              {&MediaLibrary::summaryFailed, store.summaryFailed()}};
    // Called here and not earlier so that m_editor and m_sets exist, and overrides reached from
    // the base class resolve to this class.
    start();
    connect(&store, &MediaLibrary::processingChanged, this, [this] { followSet(m_sets[0]); });
    connect(&store, &MediaLibrary::transcribingChanged, this, [this] { followSet(m_sets[1]); });
    connect(&store, &MediaLibrary::summarizingChanged, this, [this] { followSet(m_sets[2]); });
    connect(&store, &MediaLibrary::transcriptFailedChanged, this, [this] { followSet(m_sets[3]); });
    connect(&store, &MediaLibrary::summaryFailedChanged, this, [this] { followSet(m_sets[4]); });
    connect(&store, &MediaLibrary::thumbnailChanged, this, [this](const QString& id) {
        if (MediaRow* shown = row(id); shown && shown->thumbnail())
            shown->thumbnail()->pictureChanged();
    });
    // The signal names no record, so each made row looks again; a row already destroyed leaves a
    // null pointer, which is skipped.
    connect(&coordinator, &MediaPageCoordinator::tooLargeChanged, this, [this] {
        for (const QPointer<QWidget>& made : rows()) {
            if (made)
                static_cast<MediaRow*>(made.data())->refreshStatus();
        }
    });
    connect(&coordinator, &MediaPageCoordinator::recordingStateChanged, this, &MediaLibraryView::refreshMainButton);
    connect(&coordinator, &MediaPageCoordinator::shortcutsChanged, this, &MediaLibraryView::refreshIntroKeys);
}

MediaKind MediaLibraryView::kind() const
{
    return m_store.kind();
}

// The cast holds because makeRow makes nothing but MediaRow; a null from rowWidget stays null, so
// callers must check.
MediaRow* MediaLibraryView::row(const QString& id) const
{
    return static_cast<MediaRow*>(rowWidget(id));
}

// Caps destroyed with an earlier card are left out, so the result can be shorter than m_introKeys.
QList<ShortcutKeys*> MediaLibraryView::introKeys() const
{
    QList<ShortcutKeys*> keys;
    for (const QPointer<ShortcutKeys>& caps : m_introKeys) {
        if (caps)
            keys.append(caps);
    }
    return keys;
}

// Positions and ids are read together so that recordCount and recordIDs describe the same state.
// The positions go stale once the library's records shift, so this must run again before ownRecord
// is used after such a change.
void MediaLibraryView::reloadRecords()
{
    // Sent through a request link: listed on the requests page, never here.
    m_own = m_store.ownPositions();
    m_ownIds = m_store.ownIDs();
}

// Maps a list index to a library position: with m_own {0, 2, 5}, index 1 gives the record at
// position 2. The index must be below recordCount, as at() does not clamp. Use the reference at
// once; do not keep it across a change of the library.
const MediaRecord& MediaLibraryView::ownRecord(qsizetype index) const
{
    return m_store.records().at(m_own.at(index));
}

QString MediaLibraryView::recordID(qsizetype index) const
{
    return ownRecord(index).id;
}

QDateTime MediaLibraryView::recordDate(qsizetype index) const
{
    return ownRecord(index).date;
}

// A candidate without text is skipped, so a field's place in the result need not match its place
// among the candidates; the field tag stored with the text tells them apart.
RecordListPage::SearchedFields MediaLibraryView::searchedFields(qsizetype index) const
{
    SearchedFields fields;
    for (const SearchHit::Candidate& candidate : searchCandidates(ownRecord(index))) {
        if (candidate.text)
            fields.append({candidate.field, *candidate.text});
    }
    return fields;
}

RecordListPage::TextsReader MediaLibraryView::searchedTextsReader() const
{
    // Copies share the library's records: they stay as they are now while it changes.
    const QList<MediaRecord> records = m_store.records();
    // Copied along with the records it indexes: reloadRecords replaces m_own, and new positions
    // would pick wrong records from the old list. With both captured by value, the readers do not
    // touch this view.
    const QList<qsizetype> own = m_own;
    return {own.size(), [records, own](qsizetype index) { return records.at(own.at(index)).id; },
            [records, own](qsizetype index) {
                QList<QString> texts;
                for (const SearchHit::Candidate& candidate : searchCandidates(records.at(own.at(index))))
                    if (candidate.text)
                        texts.append(*candidate.text);
                return texts;
            }};
}

// Asks the library itself, not m_ownIds, and hands back the id held by the record found.
std::optional<QString> MediaLibraryView::storedID(const QString& id) const
{
    if (const std::optional<MediaRecord> found = m_store.record(id))
        return found->id;
    return std::nullopt;
}

void MediaLibraryView::deleteRecords(const QSet<QString>& ids)
{
    m_store.trash(QStringList(ids.cbegin(), ids.cend()));
}

// A screenshot button gets no action of its own, only a menu of the three capture modes. The
// recording button has a single action for both start and stop, so its first label is taken from
// the recorder's present state.
PrimaryAction* MediaLibraryView::makeMainButton()
{
    if (kind() == MediaKind::Screenshot) {
        auto* button = new PrimaryAction(tr("New screenshot"), u"camera.viewfinder"_s, false, {});
        attachMenu(button, ActionMenu{{},
                                      {{tr("Area"), [this] { m_coordinator.runCapture(ShortcutAction::CaptureArea); }},
                                       {tr("Window"), [this] { m_coordinator.runCapture(ShortcutAction::CaptureWindow); }},
                                       {tr("Entire screen"),
                                        [this] { m_coordinator.runCapture(ShortcutAction::CaptureScreen); }}}});
        return button;
    }
    const bool stops = MediaPageCoordinator::stops(m_coordinator.recordingState());
    return new PrimaryAction(stops ? tr("Stop recording") : tr("New recording"), u"record.circle"_s, stops,
                             [this] { m_coordinator.toggleRecording(); });
}

// Uses the same test as makeMainButton, so a new button and an updated one agree: Paused still
// reads "Stop recording", while Countdown reads "New recording". There may be no button yet, and
// the screenshot button does not depend on the recorder.
void MediaLibraryView::refreshMainButton()
{
    PrimaryAction* button = mainButton();
    if (!button || kind() != MediaKind::Recording)
        return;
    const bool stops = MediaPageCoordinator::stops(m_coordinator.recordingState());
    button->setText(stops ? tr("Stop recording") : tr("New recording"));
    button->setStops(stops);
}

QWidget* MediaLibraryView::makeIntro()
{
    // A new card brings new caps, so those of the previous card are dropped first. The order of
    // appending matters, since refreshIntroKeys matches caps to actions by position.
    m_introKeys.clear();
    if (kind() == MediaKind::Recording) {
        auto* sentence = new ShortcutSentence(tr("Press"), m_coordinator.keyLabels(ShortcutAction::RecordScreen),
                                              tr("to record your screen, a window or just your voice."));
        m_introKeys.append(sentence->findChild<ShortcutKeys*>());
        // Under the card, once for the whole page: why recordings get no summary here.
        auto* intro = new QWidget();
        auto* stack = new QVBoxLayout(intro);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(12);
        // The layout makes the card a child of intro, which then owns it.
        stack->addWidget(new IntroCard(tr("Record your screen"), new RecordingDemo(), sentence));
        stack->addWidget(new LanguageModelNote(intro));
        return intro;
    }
    // Area, window, screen: the same order as the actions in refreshIntroKeys, or a changed
    // shortcut would show beside the wrong words.
    auto* line = new ShortcutLine({{m_coordinator.keyLabels(ShortcutAction::CaptureArea), tr("an area,")},
                                   {m_coordinator.keyLabels(ShortcutAction::CaptureWindow), tr("a window,")},
                                   {m_coordinator.keyLabels(ShortcutAction::CaptureScreen), tr("the whole screen.")}});
    for (ShortcutKeys* caps : line->keys())
        m_introKeys.append(caps);
    return new IntroCard(tr("Screenshot anything"), new ScreenshotDemo(), line);
}

void MediaLibraryView::refreshIntroKeys()
{
    const QList<ShortcutAction> actions =
        kind() == MediaKind::Recording
            ? QList<ShortcutAction>{ShortcutAction::RecordScreen}
            : QList<ShortcutAction>{ShortcutAction::CaptureArea, ShortcutAction::CaptureWindow,
                                    ShortcutAction::CaptureScreen};
    // Bounded by both lists, so an empty m_introKeys, before a card is made, does nothing. A null
    // entry keeps its place, which keeps the later caps paired with their actions.
    for (qsizetype index = 0; index < m_introKeys.size() && index < actions.size(); ++index) {
        if (m_introKeys.at(index))
            m_introKeys.at(index)->setLabels(m_coordinator.keyLabels(actions.at(index)));
    }
}

QWidget* MediaLibraryView::makeEmptyState()
{
    if (kind() == MediaKind::Recording)
        return new EmptyState(u"record.circle"_s, tr("No recordings yet"), tr("Your recordings show up here."));
    return new EmptyState(u"camera.viewfinder"_s, tr("No screenshots yet"), tr("Your screenshots show up here."));
}

std::optional<StyledText> MediaLibraryView::hit(qsizetype index, const SearchQuery& query) const
{
    (void)index;
    (void)query;
    return std::nullopt;  // the row makes its preview from its own hit, which also carries its second
}

// Gathers what a row needs that depends on its record or on the current search. makeRow and
// rebindRow both use it, so a reused row gets the same setup as a new one.
MediaRowSetup MediaLibraryView::rowSetup(const MediaRecord& record, RowSelection selection) const
{
    // The callbacks below run later, when the record reference may no longer be valid, so they
    // capture a copy of the id.
    const QString id = record.id;
    const SearchQuery query{page::trimmedQuery(search())};
    const bool isRecording = kind() == MediaKind::Recording;
    MediaRowSetup setup;
    setup.downloadFolder = isRecording ? m_coordinator.recordingFolder() : m_coordinator.screenshotFolder();
    setup.uploadVersion = [this, id, isRecording] {
        if (isRecording)
            m_coordinator.uploadVersion(id);
        else
            m_coordinator.uploadScreenshotVersion(id);
    };
    setup.newVersion = [this, id, isRecording] {
        if (isRecording)
            m_coordinator.recordVersion(id);
        else
            m_coordinator.captureVersion(id);
    };
    setup.selection = std::move(selection);
    setup.hit = searchHit(record, query);
    setup.query = query;
    return setup;
}

QWidget* MediaLibraryView::makeRow(qsizetype index, std::optional<StyledText> preview, RowSelection selection)
{
    (void)preview;
    const MediaRecord& record = ownRecord(index);
    const SyncKind syncKind = m_store.syncKind();
    // These callbacks take the id as an argument instead of capturing one: rebindRow passes no new
    // services, so they must work for whichever record the row holds. The callbacks from rowSetup
    // do capture the id, and are therefore rebuilt at each bind.
    MediaRowServices services{
        m_clock,
        [this, syncKind](const QString& id) { return m_coordinator.isTooLarge(syncKind, id); },
        [this](const QString& id) { m_editor->present(id); },
    };
    return new MediaRow(record, m_store, std::move(services), rowSetup(record, std::move(selection)));
}

bool MediaLibraryView::rebindRow(QWidget* row, qsizetype index, const std::optional<StyledText>& hit,
                                 RowSelection selection)
{
    (void)hit;  // the row makes its preview from its own hit
    const MediaRecord& record = ownRecord(index);
    return static_cast<MediaRow*>(row)->bind(record, rowSetup(record, std::move(selection)));
}

// Replaces only the hit and its query, leaving the row's record, selection and callbacks alone.
// The query is the one passed in, not the search field's text that rowSetup reads.
bool MediaLibraryView::refreshRowHit(QWidget* row, qsizetype index, const SearchQuery& query)
{
    return static_cast<MediaRow*>(row)->setHit(searchHit(ownRecord(index), query), query);
}

void MediaLibraryView::setRowSelection(QWidget* row, RowSelection selection)
{
    static_cast<MediaRow*>(row)->setSelection(std::move(selection));
}

void MediaLibraryView::listShown()
{
    QScrollBar* bar = list()->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &MediaLibraryView::restFarRows);
}

// Coordinates are relative to the viewport's top. With a height of 600, a resting row wakes once
// its bottom is at -600 or lower down and its top at 1200 or higher up; an awake row rests once
// its bottom is above -1800 or its top below 2400. A row whose top is at 2000 lies between the
// limits and stays as it is.
void MediaLibraryView::restFarRows()
{
    const QWidget* viewport = list()->viewport();
    const int height = viewport->height();
    // Rows rest two views and more away and wake a view before they show: a step back and forth at
    // the edge does not make them again and again.
    const int wakeAbove = -height;
    const int wakeBelow = 2 * height;
    const int restAbove = -3 * height;
    const int restBelow = 4 * height;
    for (const QPointer<QWidget>& made : rows()) {
        auto* shown = static_cast<MediaRow*>(made.data());
        // A row also counts as not visible while a parent is hidden, so nothing changes state on a
        // hidden page.
        if (!shown || !shown->isVisible())
            continue;
        const int top = shown->mapTo(viewport, QPoint(0, 0)).y();
        const int bottom = top + shown->height();
        if (shown->isResting()) {
            if (bottom >= wakeAbove && top <= wakeBelow)
                shown->wake();
        } else if (bottom < restAbove || top > restBelow) {
            shown->rest();
        }
    }
}

// A spontaneous show comes from the window system, as when a minimised window is restored, and
// does not refresh the library.
void MediaLibraryView::showEvent(QShowEvent* event)
{
    RecordListPage::showEvent(event);
    // Each time the page comes on screen: items whose file went for good, never uploaded, go.
    if (!event->spontaneous())
        (void)m_store.refresh();
}

// Finds the ids that entered or left the set since the last call: with seen {a, b} and now {b, c},
// the union is {a, b, c}, b is in both and drops out, and the rows of a and c refresh.
void MediaLibraryView::followSet(FollowedSet& set)
{
    const QSet<QString>& now = (m_store.*set.members)();
    QSet<QString> changed = now;
    changed.unite(set.seen);
    for (const QString& id : std::as_const(set.seen)) {
        if (now.contains(id))
            changed.remove(id);
    }
    // Stored before the rows are told, so a call arriving during the loop compares with the new
    // contents. Ids without a made row are passed over.
    set.seen = now;
    for (const QString& id : std::as_const(changed)) {
        if (MediaRow* shown = row(id))
            shown->refreshStatus();
    }
}

}  // namespace corvane
