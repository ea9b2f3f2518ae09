// The Notetaker section over a real notes store of 1,000 notes with 30-minute transcripts (400 lines
// each), loaded from a temporary folder as at start-up, plus one 2-hour note of 2,500 lines. The
// figures, all on the main thread: opening the page, a search keystroke, a scroll step, opening the
// long note on a search that matches its last line, one keystroke in a note's thoughts with a search
// typed (the note file is written before it returns), and showing a long summary. The keystroke waits
// on the disk on the main thread, so it is wall time; the others are the main thread's CPU time.

#include "notetaker/FakeLiveNote.h"
#include "notetaker/MeetingStore.h"
#include "pages/NotetakerView.h"
#include "pages/PageSupport.h"
#include "foundation/Defaults.h"
#include "support/FakeSyncEngine.h"
#include "ui/ListPage.h"

#include "support/MainThreadTime.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>

#include <memory>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr int noteCount = 1'000;
constexpr int linesPerNote = 400;
constexpr int linesOfLongNote = 2'500;

struct Notes {
    QTemporaryDir root;
    test::FakeSyncEngine sync;
    Defaults defaults{root.filePath(u"defaults.json"_s)};
    ManualClock clock;
    test::FakeLiveNote control;
    std::unique_ptr<MeetingStore> store;
    QString longNote;
    QString summaryNote;

    Notes()
    {
        const QString words[] = {u"proposta"_s, u"orçamento"_s, u"reunião"_s, u"entrega"_s, u"cliente"_s, u"revisão"_s};
        const QDateTime start(QDate(2026, 12, 14), QTime(18, 0), Qt::UTC);
        const QString folder = root.filePath(u"Meetings"_s);
        const auto write = [&folder](const MeetingStore::Record& note) {
            QDir().mkpath(folder + u'/' + note.id);
            QFile file(folder + u'/' + note.id + u"/note.json"_s);
            if (file.open(QIODevice::WriteOnly))
                file.write(note.encodedFile());
        };
        const auto transcript = [&words](int lines, const QString& last) {
            QList<TranscriptSegment> segments;
            segments.reserve(lines);
            for (int line = 0; line < lines; ++line)
                segments.append(TranscriptSegment::make(
                    line % 2 ? Speaker::Others : Speaker::You, line * 4.5,
                    line + 1 == lines ? last
                                      : u"Então, sobre a %1 da segunda fase, acho que dá pra fechar até sexta se o time "
                                        u"de design mandar as telas."_s.arg(words[line % 6])));
            return segments;
        };
        for (int i = 0; i < noteCount; ++i) {
            MeetingStore::Record note;
            note.startedAt = start.addSecs(-qint64(i) * 5400);
            note.id = note.startedAt.toString(u"yyyy-MM-dd-HHmmss"_s);
            note.title = u"Reunião %1 com o cliente"_s.arg(i);
            note.endedAt = note.startedAt.addSecs(1800);
            note.duration = 1800;
            note.notes = u"Pontos: prazo, escopo e a %1."_s.arg(words[i % 6]);
            note.transcript = transcript(linesPerNote, u"Combinado, a gente se fala na quinta."_s);
            write(note);
        }
        MeetingStore::Record longOne;
        longOne.startedAt = start.addSecs(600);
        longOne.id = longOne.startedAt.toString(u"yyyy-MM-dd-HHmmss"_s);
        longOne.title = u"Planejamento anual"_s;
        longOne.endedAt = longOne.startedAt.addSecs(7200);
        longOne.duration = 7200;
        longOne.transcript = transcript(linesOfLongNote, u"Por último, o zanzibar fica para o ano que vem."_s);
        QString summary = u"## Resumo\n"_s;
        while (summary.size() < 6000)
            summary += u"- **Decisão**: a entrega da segunda fase fica para *outubro*, com revisão do orçamento e do "
                       u"cronograma pelo [time](https://corvane.example/time).\n"_s;
        longOne.summary = summary.left(6000);
        longOne.summarizedAt = longOne.endedAt;
        write(longOne);
        longNote = longOne.id;
        store = std::make_unique<MeetingStore>(MeetingStore::Services{sync, defaults, &clock, nullptr, {}, {}, {}},
                                               folder);
    }
};

Notes& notes()
{
    static Notes made;
    return made;
}

void settleNotes()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::unique_ptr<NotetakerView> makeNotesPage()
{
    Notes& made = notes();
    auto view = std::make_unique<NotetakerView>(*made.store, made.control,
                                                SummaryTab::Services{made.clock, [](const QString&) {}, {}});
    view->resize(1240, 820);
    view->show();
    return view;
}

void openNotetakerPage(benchmark::State& state)
{
    (void)notes();  // the store is written and loaded once, outside the timing
    for (auto _ : state) {
        std::unique_ptr<NotetakerView> view;
        bench::timeOnThisThread(state, [&] {
            view = makeNotesPage();
            settleNotes();
        });
        view.reset();
        settleNotes();
    }
    state.counters["notes"] = double(notes().store->records().size());
}

void searchNotes(benchmark::State& state, const QString& shorter, const QString& longer)
{
    auto view = makeNotesPage();
    view->setSearch(shorter);  // the search texts are folded once, before the keystrokes
    settleNotes();
    bool typeMore = true;
    for (auto _ : state) {
        bench::timeOnThisThread(state, [&] {
            view->setSearch(typeMore ? longer : shorter);
            settleNotes();
        });
        typeMore = !typeMore;
    }
    state.counters["matches"] = double(view->filteredIds().size());
}

void notesScrollStep(benchmark::State& state)
{
    auto view = makeNotesPage();
    settleNotes();
    QScrollBar* bar = view->list()->verticalScrollBar();
    for (auto _ : state) {
        if (bar->value() >= bar->maximum())
            bar->setValue(0);
        bench::timeOnThisThread(state, [&] {
            bar->setValue(bar->value() + 3 * bar->singleStep());
            settleNotes();
        });
    }
}

// The 2-hour note opened from the list on a search for its last line: the Transcript tab, centred there.
void openLongNoteAtLastLine(benchmark::State& state)
{
    auto view = makeNotesPage();
    view->setSearch(u"zanzibar"_s);
    settleNotes();
    for (auto _ : state) {
        bench::timeOnThisThread(state, [&] {
            view->open(notes().longNote);
            settleNotes();
        });
        view->close();
        settleNotes();
    }
}

// One typed character in a note's thoughts with a search typed: the whole note is saved at once.
void noteThoughtsKeystroke(benchmark::State& state)
{
    auto view = makeNotesPage();
    view->setSearch(u"reunião 1"_s);
    settleNotes();
    view->open(view->filteredIds().at(1));
    settleNotes();
    QTextEdit* editor = view->detail()->thoughts()->editor();
    editor->moveCursor(QTextCursor::End);
    bool add = true;
    for (auto _ : state) {
        if (add)
            editor->insertPlainText(u"x"_s);
        else
            editor->textCursor().deletePreviousChar();
        add = !add;
        settleNotes();
    }
}

// The Summary tab of a note with a 6,000-character summary, shown.
void summaryTabShown(benchmark::State& state)
{
    auto view = makeNotesPage();
    view->open(notes().longNote);
    settleNotes();
    for (auto _ : state) {
        bench::timeOnThisThread(state, [&] {
            view->detail()->setTab(NotesTab::Summary);
            settleNotes();
        });
        view->detail()->setTab(NotesTab::Thoughts);
        settleNotes();
    }
}

BENCHMARK(openNotetakerPage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchNotes, everyNoteMatches, u"combin"_s, u"combina"_s)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchNotes, fewNotesMatch, u"reunião 1"_s, u"reunião 12"_s)->UseManualTime()->Unit(benchmark::kMillisecond);
// Two queries neither of which holds the other: every note is looked through again on each change.
BENCHMARK_CAPTURE(searchNotes, unrelatedQueries, u"reunião 12"_s, u"zanzibar"_s)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(notesScrollStep)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(openLongNoteAtLastLine)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(noteThoughtsKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(summaryTabShown)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
