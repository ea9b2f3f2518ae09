/*
 * Times the JSON helpers: encoding a list of records in the pretty format, decoding such a text,
 * and parsing one date with six fractional digits. The list is built, and for decoding also
 * encoded, before the timed loop, so only the helper call is measured. Results pass through
 * DoNotOptimize, or the compiler could drop the work.
 */
#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// A list file shaped like a store's: records with an id, dates, text and a few numbers.
QJsonArray sampleRecords(int count)
{
    QJsonArray records;
    const QDateTime start(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        // Values vary with the index: record 8 is dated 09:08 and has duration 4.25 and 12 words.
        records.append(QJsonObject{{u"id"_s, json::newIdentifier()},
                                   {u"createdAt"_s, json::formatDate(start.addSecs(i * 60))},
                                   {u"text"_s, u"A dictated sentence of ordinary length, number %1."_s.arg(i)},
                                   {u"duration"_s, 3.25 + i % 7},
                                   {u"words"_s, 9 + i % 5}});
    }
    return records;
}

void encodePretty(benchmark::State& state)
{
    const QJsonArray records = sampleRecords(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(json::encode(records, json::Format::Pretty));
    // Counts records, not calls, so the rates for 100 and 10000 records can be compared.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(encodePretty)->Arg(100)->Arg(10000);

void decodeList(benchmark::State& state)
{
    const QByteArray text = json::encode(sampleRecords(static_cast<int>(state.range(0))), json::Format::Pretty);
    for (auto _ : state)
        benchmark::DoNotOptimize(json::decode(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(decodeList)->Arg(100)->Arg(10000);

void parseDates(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parseDate(u"2026-01-01T10:00:00.123456Z"_s));
}
BENCHMARK(parseDates);

}  // namespace

BENCHMARK_MAIN();
