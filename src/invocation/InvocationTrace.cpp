/*
 * Turns one invocation into a record that can be timed, reopened and written out. The constructor
 * sets the identity, the start date and the first mark, and later moments join the same map of
 * marks, from which ms() computes durations. resume() takes back an abort but keeps the marks
 * gathered before it. toJson() encodes the fields into a map sorted by key and then joins them
 * into one object. The stage names from rawValue() become the keys of the nested marks object.
 */
#include "invocation/InvocationTrace.h"

#include "foundation/Json.h"

#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

QByteArray encoded(const QJsonValue& value)
{
    return json::encode(value, json::Format::Compact);
}

// Marks are unsigned 64-bit: QJsonValue holds at most a signed 64-bit integer and loses precision
// above 2^53 as a double, so they are written by hand.
QByteArray encodedMarks(const std::map<InvocationTrace::Stage, std::uint64_t>& marks)
{
    // Sorting by name differs from the enum's order: Aborted is the last stage, yet "aborted" is
    // written first. Two stages with the same name would collide here, and emplace would drop the
    // second.
    std::map<QString, std::uint64_t> sorted;
    for (const auto& [stage, at] : marks)
        sorted.emplace(rawValue(stage), at);
    QByteArray out = "{";
    for (const auto& [key, at] : sorted) {
        // A size of 1 means only the opening brace is there, so the first entry gets no comma and
        // an empty map gives {}.
        if (out.size() > 1)
            out += ',';
        out += encoded(key) + ':' + QByteArray::number(static_cast<qulonglong>(at));
    }
    return out + '}';
}

}  // namespace

InvocationTrace::InvocationTrace(std::uint64_t keyDownAt, const QDateTime& now)
    : id(json::newIdentifier()), startedAt(now.toUTC())
{
    // Drops the milliseconds instead of rounding: 10:15:07.900 becomes 10:15:07.
    startedAt.setTime(QTime(startedAt.time().hour(), startedAt.time().minute(), startedAt.time().second()));
    marks.emplace(Stage::KeyDown, keyDownAt);
}

void InvocationTrace::markIfAbsent(Stage stage, std::uint64_t at)
{
    // The first reading wins; a repeated call for the same stage changes nothing.
    marks.try_emplace(stage, at);
}

std::optional<double> InvocationTrace::ms(Stage from, Stage to) const
{
    const auto start = marks.find(from);
    const auto end = marks.find(to);
    // The order is checked before subtracting because the marks are unsigned: an end before its
    // start would wrap to a huge number.
    if (start == marks.end() || end == marks.end() || end->second < start->second)
        return std::nullopt;
    // Subtracts as integers and converts only the difference, so large clock readings lose no
    // precision. A gap of 1,500,000 ns gives 1.5 ms.
    return static_cast<double>(end->second - start->second) / 1e6;
}

void InvocationTrace::resume()
{
    // With the mark gone, markIfAbsent() can record a later cancel at its own time. The other
    // marks stay as they were.
    marks.erase(Stage::Aborted);
    abortReason.reset();
    outcome = InvocationOutcome::Completed;
    mode = InvocationMode::HandsFree;
    ++resumes;
}

QByteArray InvocationTrace::toJson() const
{
    std::map<QString, QByteArray> fields;  // sorted by key, as every client of the file expects
    const auto put = [&fields](const QString& key, const QJsonValue& value) { fields.emplace(key, encoded(value)); };
    // Tests presence, not truth: a formatFellBack of false or a textChars of 0 is still written.
    const auto putIfPresent = [&put](const QString& key, const auto& value) {
        if (value)
            put(key, QJsonValue(*value));
    };

    put(u"id"_s, id);
    put(u"startedAt"_s, json::formatDate(startedAt));
    put(u"mode"_s, rawValue(mode));
    put(u"outcome"_s, rawValue(outcome));
    if (abortReason)
        put(u"abortReason"_s, rawValue(*abortReason));
    putIfPresent(u"inputDevice"_s, inputDevice);
    putIfPresent(u"trigger"_s, trigger);
    put(u"micRestarts"_s, micRestarts);
    put(u"resumes"_s, resumes);
    putIfPresent(u"screenApp"_s, screenApp);
    putIfPresent(u"screenChars"_s, screenChars);
    putIfPresent(u"screenError"_s, screenError);
    putIfPresent(u"purpose"_s, purpose);
    putIfPresent(u"asr"_s, asr);
    putIfPresent(u"formatter"_s, formatter);
    putIfPresent(u"formatFellBack"_s, formatFellBack);
    putIfPresent(u"streamingError"_s, streamingError);
    putIfPresent(u"textChars"_s, textChars);
    putIfPresent(u"delivery"_s, delivery);
    putIfPresent(u"dictationError"_s, dictationError);
    putIfPresent(u"keptForRetry"_s, keptForRetry);
    put(u"synthetic"_s, synthetic);
    // Already JSON text, so it enters the map directly; put() would encode it again.
    fields.emplace(u"marks"_s, encodedMarks(marks));

    QByteArray out = "{";
    for (const auto& [key, value] : fields) {
        if (out.size() > 1)
            out += ',';
        out += encoded(key) + ':' + value;
    }
    return out + '}';
}

QString rawValue(InvocationTrace::Stage stage)
{
    using Stage = InvocationTrace::Stage;
    switch (stage) {
    case Stage::KeyDown: return u"keyDown"_s;
    case Stage::KeyDownHandled: return u"keyDownHandled"_s;
    case Stage::ScreenCaptured: return u"screenCaptured"_s;
    case Stage::MicStarted: return u"micStarted"_s;
    case Stage::MicFirstAudio: return u"micFirstAudio"_s;
    case Stage::ScreenText: return u"screenText"_s;
    case Stage::Release: return u"release"_s;
    case Stage::ReleaseHandled: return u"releaseHandled"_s;
    case Stage::AsrFinal: return u"asrFinal"_s;
    case Stage::Formatted: return u"formatted"_s;
    case Stage::Delivered: return u"delivered"_s;
    case Stage::Aborted: return u"aborted"_s;
    }
    // Reached only by a value outside the enum. Without a default case, the compiler can warn when
    // a new stage has no name.
    return {};
}

}  // namespace corvane
