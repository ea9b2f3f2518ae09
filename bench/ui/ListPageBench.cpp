// A list page over 10,000 records, as the record pages assemble it: header, intro card, day groups
// of item rows. The figures to watch, all on the main thread: opening the page, one keystroke of
// search over every record, and one scroll step: each within a frame (16 ms), the open within two.
// The figures are the main thread's CPU time.

#include "ui/ContentSearch.h"
#include "ui/DemoVignettes.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"
#include "ui/Motion.h"
#include "ui/RasterThreads.h"
#include "ui/Rows.h"

#include "support/DarkPages.h"
#include "support/MainThreadTime.h"

#include <QApplication>
#include <QHash>
#include <QScrollBar>

#include <memory>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr int recordCount = 10'000;

struct Record {
    QString id;
    QString title;
    QString text;
    QDateTime createdAt;
};

const QList<Record>& records()
{
    static const QList<Record> all = [] {
        QList<Record> list;
        list.reserve(recordCount);
        const QDateTime start(QDate(2026, 12, 14), QTime(18, 0));
        const QString words[] = {u"proposta"_s, u"orçamento"_s, u"reunião"_s, u"entrega"_s, u"cliente"_s, u"revisão"_s};
        for (int i = 0; i < recordCount; ++i) {
            const QString& word = words[i % 6];
            list.append({QString::number(i), u"Ideia %1 sobre a %2"_s.arg(i).arg(word),
                         u"Lembrar de mandar a %1 revisada pro cliente até sexta, com o orçamento anexo e a lista "
                         u"de entregas da segunda fase do projeto."_s.arg(word),
                         start.addSecs(-qint64(i) * 1800)});
        }
        return list;
    }();
    return all;
}

// The page as a record page builds it: each record's texts folded once, the rows section rebuilt
// when the search lists other records, and the made rows given their new excerpts when it lists the
// same ones.
class SamplePage {
public:
    SamplePage() : m_page(new ListPage())
    {
        m_keys.reserve(recordCount);
        for (const Record& record : records())
            m_keys.append(SearchKeys({record.title, record.text}));
        m_page->resize(1240, 820);
        m_header = new PageHeader(u"Ideas"_s, u"Search ideas"_s, new PrimaryAction(u"New idea"_s, u"plus"_s, false, {}));
        m_page->addSection(m_header);
        m_page->addSection(new IntroCard(u"Catch ideas by voice"_s, new IdeaDemo(),
                                         introMessage(u"Hold the shortcut and say what you thought of."_s)));
        QObject::connect(m_header, &PageHeader::searchChanged, m_page, [this](const QString& text) { search(text); });
        search(QString());
        m_page->show();
    }
    ~SamplePage() { delete m_page; }

    void search(const QString& text)
    {
        const SearchQuery query{text.trimmed()};
        const SearchMatcher matcher(query);
        QList<qsizetype> shown;
        for (qsizetype i = 0; i < recordCount; ++i)
            if (query.text.isEmpty() || matcher.matches(m_keys.at(i)))
                shown.append(i);
        const bool searched = !query.text.isEmpty();
        m_query = query;
        if (m_rows && shown == m_shown && searched == m_searched) {
            bool inPlace = true;
            for (auto it = m_made.cbegin(); it != m_made.cend() && inPlace; ++it)
                inPlace = it.value()->setHit(hit(it.key()));
            if (inPlace)
                return;
        }
        m_shown = std::move(shown);
        m_searched = searched;
        m_made.clear();
        delete m_rows;
        QList<QDateTime> dates;
        dates.reserve(m_shown.size());
        for (const qsizetype index : std::as_const(m_shown))
            dates.append(records().at(index).createdAt);
        m_rows = new DayGroups(dates, [this](qsizetype position) -> QWidget* {
            const qsizetype index = m_shown.at(position);
            const Record& record = records().at(index);
            auto* text = new RowText(record.title, std::nullopt, record.text, 2, hit(index),
                                     record.createdAt.toString(u"HH:mm"_s));
            m_made.insert(index, text);
            return new ItemRow(RowSelection{false, false, {}}, false, DeleteAction{u"Delete this idea?"_s, {}, {}}, {},
                               text, {new RowIconButton(u"play.fill"_s, u"Play"_s, {})}, {});
        });
        m_page->addSection(m_rows);
    }

    [[nodiscard]] ListPage* page() const { return m_page; }
    [[nodiscard]] PageHeader* header() const { return m_header; }
    [[nodiscard]] DayGroups* rows() const { return m_rows; }

private:
    // The highlighted excerpt, made only for rows that are built.
    std::optional<StyledText> hit(qsizetype index) const
    {
        if (m_query.text.isEmpty())
            return std::nullopt;
        const Record& record = records().at(index);
        if (const auto found = SearchHit::first(
                {{SearchHit::Field::Title, record.title}, {SearchHit::Field::Text, record.text}}, m_query))
            return found->preview(m_query);
        return std::nullopt;
    }

    ListPage* m_page;
    PageHeader* m_header;
    DayGroups* m_rows = nullptr;
    QList<SearchKeys> m_keys;
    SearchQuery m_query;
    bool m_searched = false;
    QList<qsizetype> m_shown;
    QHash<qsizetype, RowText*> m_made;
};

// Runs what the event loop runs before the next frame is on screen: the posted layout requests
// (nested layouts take a few rounds) and the paint of the window's dirty region.
void settle()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
}

void openListPage(benchmark::State& state)
{
    qsizetype built = 0;
    for (auto _ : state) {
        std::unique_ptr<SamplePage> sample;
        bench::timeOnThisThread(state, [&] {
            sample = std::make_unique<SamplePage>();
            settle();
        });
        // closing the page is not part of opening it
        built = sample->rows()->builtRows();
        sample.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["rows_built"] = double(built);
}

// One more letter, or one fewer: each is one keystroke over all 10,000 records. The first pair
// matches every record (the worst case: every row is a hit), the second narrows to a few hundred.
void searchKeystroke(benchmark::State& state, const QString& shorter, const QString& longer)
{
    SamplePage sample;
    settle();
    bool typeMore = false;
    for (auto _ : state) {
        bench::timeOnThisThread(state, [&] {
            sample.header()->setSearch(typeMore ? longer : shorter);
            settle();
        });
        typeMore = !typeMore;
    }
    state.counters["matches"] = double(sample.rows()->itemCount());
}

void scrollStep(benchmark::State& state)
{
    SamplePage sample;
    settle();
    QScrollBar* bar = sample.page()->verticalScrollBar();
    for (auto _ : state) {
        if (bar->value() >= bar->maximum())
            bar->setValue(0);
        bench::timeOnThisThread(state, [&] {
            bar->setValue(bar->value() + 3 * bar->singleStep());  // one wheel notch: three lines
            settle();
        });
    }
    state.counters["rows_built"] = double(sample.rows()->builtRows());
}

BENCHMARK(openListPage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchKeystroke, everyRecordMatches, u"revi"_s, u"revis"_s)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchKeystroke, fewRecordsMatch, u"ideia 1"_s, u"ideia 12"_s)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(scrollStep)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    corvane::keepRasterFillsOnOneThread();  // as the application does
    corvane::bench::showPagesDark();
    corvane::Motion::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
