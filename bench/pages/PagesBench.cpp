// The dictation and ideas pages over real stores holding 10,000 records each, on a temporary folder.
// The figures to watch, all on the main thread: opening a page, one keystroke of search over every
// record, one scroll step, and one keystroke in the dictation detail (which writes the whole list
// file before it returns). Each must stay well under 50 ms. The keystrokes in a detail wait on the
// disk on the main thread, so they are wall time; the others are the main thread's CPU time.

#include "pages/DictationPage.h"
#include "pages/IdeasPage.h"
#include "pages/PageCoordinator.h"
#include "pages/PageSupport.h"
#include "stores/FakeClipTranscriber.h"
#include "support/DarkPages.h"
#include "support/FakeSyncEngine.h"
#include "ui/ListPage.h"
#include "ui/Motion.h"

#include "foundation/AtomicFile.h"
#include "foundation/Json.h"
#include "ui/RasterThreads.h"

#include "support/MainThreadTime.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QUuid>

#include <memory>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Times user actions on the dictation and ideas pages with Google Benchmark, without a visible
// window unless a platform is chosen. The main function prepares Qt and runs the registered
// functions, which share one Stores object, built on first use, and make new pages over it.
// Opening, searching and scrolling are templates over the view type, so both pages go through the
// same steps. After an action the waiting events are run inside the measured part, so work the
// page only posted is counted too. The stores outlive the pages, so an edit made in one benchmark
// is still there in the next.
constexpr int recordCount = 10'000;

// Gives the pages fixed answers: not listening, no shortcut set, and a toggle that does nothing.
// Nothing changes here between two passes, so their times can be compared.
class StillCoordinator final : public PageCoordinator {
public:
    [[nodiscard]] bool isListening() const override { return false; }
    [[nodiscard]] Purpose purpose() const override { return Purpose::Dictation; }
    [[nodiscard]] std::optional<Shortcut> shortcut(ShortcutAction) const override { return std::nullopt; }
    [[nodiscard]] QString shortcutLabel() const override { return u"fn"_s; }
    [[nodiscard]] QString dictationASR() const override { return u"voxtralRealtime"_s; }
    [[nodiscard]] QString dictationFormatter() const override { return u"qwenGroq"_s; }
    void toggleDictation() override {}
};

// Stores of 10,000 dictations and 10,000 ideas, written as list files once and loaded as at start-up.
struct Stores {
    // Declared first so that it is destroyed last: the folder is removed only after both stores,
    // which were opened on paths inside it, are gone.
    QTemporaryDir root;
    test::FakeSyncEngine sync;
    test::FakeClipTranscriber transcriber;
    StillCoordinator coordinator;
    std::unique_ptr<DictationStore> dictations;
    std::unique_ptr<IdeaStore> ideas;

    Stores()
    {
        const QString words[] = {u"proposta"_s, u"orçamento"_s, u"reunião"_s, u"entrega"_s, u"cliente"_s, u"revisão"_s};
        const QDateTime start(QDate(2026, 12, 14), QTime(18, 0), Qt::UTC);
        QJsonArray dictationList;
        QJsonArray ideaList;
        for (int i = 0; i < recordCount; ++i) {
            const QString& word = words[i % 6];
            const QString text = u"Lembrar de mandar a %1 revisada pro cliente até sexta, com o orçamento anexo e a "
                                 u"lista de entregas da segunda fase do projeto."_s.arg(word);
            // Each record is half an hour older than the one before: record 0 is at 18:00, record
            // 1 at 17:30 and record 48 a full day earlier. The lists are therefore written newest
            // first.
            const QDateTime date = start.addSecs(-qint64(i) * 1800);
            DictationRecord dictation{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), date, text,
                                      u"voxtralRealtime"_s, u"qwenGroq"_s, 20, std::nullopt, std::nullopt};
            dictationList.append(*dictation.toJson());
            IdeaRecord idea{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), date, date,
                            u"Ideia %1 sobre a %2"_s.arg(i).arg(word), text, 20.0};
            ideaList.append(*idea.toJson());
        }
        // The order matters: folders, then files, then the stores that load them. The write
        // results are dropped, but the records counter of openPage comes from the loaded store, so
        // a failed write shows up there.
        const QDir app(root.filePath(u"Corvane"_s));
        app.mkpath(u"Dictations"_s);
        app.mkpath(u"Ideas"_s);
        (void)writeFileAtomically(app.filePath(u"Dictations/dictations.json"_s),
                                  json::encode(dictationList, json::Format::Pretty));
        (void)writeFileAtomically(app.filePath(u"Ideas/ideas.json"_s), json::encode(ideaList, json::Format::Pretty));
        dictations = std::make_unique<DictationStore>(app.filePath(u"Dictations"_s),
                                                      VoiceStoreServices{sync, transcriber, nullptr, nullptr});
        ideas = std::make_unique<IdeaStore>(app.filePath(u"Ideas"_s),
                                            VoiceStoreServices{sync, transcriber, nullptr, nullptr});
    }
};

// Built at the first call, which comes from a running benchmark and so after main has made the
// QApplication. Later calls return the same object.
Stores& stores()
{
    static Stores made;
    return made;
}

// Runs the work an action left in the event queue. Handling one event can post another, hence
// several rounds. With no event loop running, processEvents holds back deleteLater deletions, so
// they are sent by name at the end.
void settle()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The size is set before show, so the first layout is already at 1240 by 820 and the amount of
// visible content is the same in each benchmark.
template <typename View, typename Store>
std::unique_ptr<View> makePage(Store& store)
{
    auto view = std::make_unique<View>(store, stores().coordinator);
    view->resize(1240, 820);
    view->show();
    return view;
}

// The two branches return different types, which works only because if constexpr drops the untaken
// one before the return type is deduced. Any view other than DictationView gets the idea store.
template <typename View>
auto& storeOf()
{
    if constexpr (std::is_same_v<View, DictationView>)
        return *stores().dictations;
    else
        return *stores().ideas;
}

template <typename View>
void openPage(benchmark::State& state)
{
    // Fetching the store here builds all the records before the first timed pass.
    auto& store = storeOf<View>();
    for (auto _ : state) {
        std::unique_ptr<View> view;
        bench::timeOnThisThread(state, [&] {
            view = makePage<View>(store);
            settle();
        });
        // The page is destroyed and its late deletions run outside the timing; otherwise the next
        // pass would pay for them.
        view.reset();
        settle();
    }
    state.counters["records"] = double(store.records().size());
}

template <typename View>
void searchKeystroke(benchmark::State& state, const QString& shorter, const QString& longer)
{
    auto view = makePage<View>(storeOf<View>());
    settle();
    // The two queries take turns so that each pass changes the search: shorter on the first,
    // longer on the second, shorter again on the third.
    bool typeMore = false;
    for (auto _ : state) {
        bench::timeOnThisThread(state, [&] {
            view->setSearch(typeMore ? longer : shorter);
            settle();
        });
        typeMore = !typeMore;
    }
    // Read after the loop, so it counts the matches of the last query set: the longer one after an
    // even number of passes, the shorter one after an odd number.
    state.counters["matches"] = double(view->filteredIds().size());
}

template <typename View>
void scrollStep(benchmark::State& state)
{
    auto view = makePage<View>(storeOf<View>());
    settle();
    QScrollBar* bar = view->list()->verticalScrollBar();
    for (auto _ : state) {
        // At the bottom a further step would be clamped and move nothing, so the bar goes back to
        // the top first.
        if (bar->value() >= bar->maximum())
            bar->setValue(0);
        bench::timeOnThisThread(state, [&] {
            bar->setValue(bar->value() + 3 * bar->singleStep());
            settle();
        });
    }
}

// One typed character in the dictation detail: the store rewrites its whole list file at once.
void dictationDetailKeystroke(benchmark::State& state)
{
    auto view = makePage<DictationView>(*stores().dictations);
    // Opens a record in the middle of the list. The index needs recordCount to stay above 5,000.
    view->open(stores().dictations->records().at(5000).id);
    settle();
    QTextEdit* editor = view->detail()->editor()->editor();
    // With the cursor at the end, the deletion in the second pass removes exactly the x inserted
    // in the first.
    editor->moveCursor(QTextCursor::End);
    bool add = true;
    for (auto _ : state) {
        if (add)
            editor->insertPlainText(u"x"_s);
        else
            editor->textCursor().deletePreviousChar();
        add = !add;
        settle();
    }
}

// One typed character in the idea detail: an edit in memory; the file is written 0.5 s later.
void ideaDetailKeystroke(benchmark::State& state)
{
    auto view = makePage<IdeasView>(*stores().ideas);
    view->open(stores().ideas->records().at(5000).id);
    settle();
    QTextEdit* editor = view->detail()->editor()->editor();
    editor->moveCursor(QTextCursor::End);
    // Insert and delete take turns, so the text stays within one character of its starting length
    // however many passes are run.
    bool add = true;
    for (auto _ : state) {
        if (add)
            editor->insertPlainText(u"x"_s);
        else
            editor->textCursor().deletePreviousChar();
        add = !add;
        settle();
    }
}

BENCHMARK(openPage<DictationView>)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(openPage<IdeasView>)->UseManualTime()->Unit(benchmark::kMillisecond);
// Fixes the view type under a plain name, which BENCHMARK_CAPTURE puts before the case name, as in
// searchDictations/noRecordMatches.
void searchDictations(benchmark::State& state, const QString& shorter, const QString& longer)
{
    searchKeystroke<DictationView>(state, shorter, longer);
}

void searchIdeas(benchmark::State& state, const QString& shorter, const QString& longer)
{
    searchKeystroke<IdeasView>(state, shorter, longer);
}

// Each generated text has the word revisada in it, so both queries occur in all the records; no
// text contains zebr.
BENCHMARK_CAPTURE(searchDictations, everyRecordMatches, u"revi"_s, u"revis"_s)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchDictations, noRecordMatches, u"zebr"_s, u"zebra"_s)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchIdeas, everyRecordMatches, u"revi"_s, u"revis"_s)->UseManualTime()->Unit(benchmark::kMillisecond);
// Titles run from Ideia 0 to Ideia 9999: 1,111 of them begin with Ideia 1 and 111 with Ideia 12.
BENCHMARK_CAPTURE(searchIdeas, fewRecordsMatch, u"ideia 1"_s, u"ideia 12"_s)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(scrollStep<DictationView>)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(scrollStep<IdeasView>)->UseManualTime()->Unit(benchmark::kMillisecond);
// Without UseManualTime the library's own clocks cover the whole loop body, both the edit and the
// settling after it.
BENCHMARK(dictationDetailKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(ideaDetailKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

// The platform is chosen before QApplication is constructed, since Qt reads the variable there; a
// value already set in the environment is kept.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    corvane::keepRasterFillsOnOneThread();  // as the application does
    corvane::bench::showPagesDark();
    corvane::Motion::setEnabled(false);
    // Takes the benchmark flags out of the arguments, after QApplication has taken out its own.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
