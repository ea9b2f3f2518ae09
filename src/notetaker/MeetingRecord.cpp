#include "notetaker/MeetingStore.h"

#include "foundation/Json.h"
#include "foundation/JsonReader.h"

#include <QJsonArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

QDateTime wholeSeconds(const QDateTime& date)
{
    if (!date.isValid())
        return date;
    return QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC);
}

double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0;
}

// A key that is absent or null is absent; any other value must have the type asked for.
template <typename Read>
bool readOptional(const QJsonObject& json, const QString& key, Read read)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    return read(value);
}

bool readDate(const QJsonValue& value, QDateTime& out)
{
    if (!value.isString())
        return false;
    out = json::parseDate(value.toString());
    return out.isValid();
}

// Bytes appended through a pointer into room made ahead, the buffer cut to what was written at the
// end: a running note is written whole with its thousands of transcript lines on every title change,
// and appending piece by piece through QByteArray's general insert was most of that.
class FileBytes {
public:
    explicit FileBytes(qsizetype expected) { m_bytes.resize(expected); }

    void raw(const char* text, qsizetype length)
    {
        std::memcpy(room(length), text, size_t(length));
        m_size += length;
    }
    void raw(char c) { *room(1) = c, ++m_size; }
    // The key of an object member: after a comma unless it is the object's first, on a line of its own.
    void key(const char* name, int indent, bool first)
    {
        const qsizetype length = qsizetype(std::strlen(name));
        char* at = room(indent + length + 7);
        if (!first)
            *at++ = ',';
        *at++ = '\n';
        std::memset(at, ' ', size_t(indent));
        at += indent;
        *at++ = '"';
        std::memcpy(at, name, size_t(length));
        at += length;
        std::memcpy(at, "\" : ", 4);
        at += 4;
        m_size = at - m_bytes.data();
    }
    // As json::appendString writes it; text of printable ASCII alone is copied unit by unit.
    void string(const QString& text)
    {
        const qsizetype length = text.size();
        char* at = room(length + 2);
        const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
        at[0] = '"';
        for (qsizetype i = 0; i < length; ++i) {
            const char16_t c = in[i];
            if (c < 0x20 || c >= 0x7F || c == u'"' || c == u'\\') {
                QByteArray escaped;
                json::appendString(escaped, text);
                raw(escaped.constData(), escaped.size());
                return;
            }
            at[1 + i] = char(c);
        }
        at[length + 1] = '"';
        m_size += length + 2;
    }
    // As json::appendNumber writes it.
    void number(double value)
    {
        if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.007199254740992e15) {
            char* at = room(24);
            m_size = std::to_chars(at, at + 24, static_cast<qint64>(value)).ptr - m_bytes.data();
            return;
        }
        QByteArray written;
        json::appendNumber(written, value);
        raw(written.constData(), written.size());
    }
    [[nodiscard]] QByteArray take()
    {
        m_bytes.truncate(m_size);
        return std::move(m_bytes);
    }

private:
    char* room(qsizetype length)
    {
        if (m_size + length > m_bytes.size())
            m_bytes.resize(std::max(m_size + length, m_bytes.size() * 2));
        return m_bytes.data() + m_size;
    }

    QByteArray m_bytes;
    qsizetype m_size = 0;
};

}  // namespace

MeetingStore::Record MeetingStore::Record::normalized() const
{
    Record copy = *this;
    copy.startedAt = wholeSeconds(startedAt);
    if (copy.endedAt)
        copy.endedAt = wholeSeconds(*endedAt);
    if (copy.summarizedAt)
        copy.summarizedAt = wholeSeconds(*summarizedAt);
    copy.duration = finiteOrZero(duration);
    // A long transcript stays shared with this record unless a start must change.
    const auto notFinite = [](const TranscriptSegment& segment) { return !std::isfinite(segment.start); };
    if (copy.transcript && std::any_of(copy.transcript->cbegin(), copy.transcript->cend(), notFinite)) {
        for (TranscriptSegment& segment : *copy.transcript)
            segment.start = finiteOrZero(segment.start);
    }
    return copy;
}

QByteArray MeetingStore::Record::encodedFile() const
{
    // The bytes json::encode gives toJson() in the pretty form, written straight out: a note is
    // written again on every change of its title while it runs, with its whole transcript.
    FileBytes out(512 + notes.size() + summary.value_or(QString()).size() +
                  transcript.value_or(QList<TranscriptSegment>()).size() * 160);
    bool first = true;
    const auto key = [&](const char* name, int indent) {
        out.key(name, indent, first);
        first = false;
    };
    const auto text = [&](const char* name, const QString& value) {
        key(name, 2);
        out.string(value);
    };
    const auto date = [&](const char* name, const QDateTime& value) { text(name, json::formatDate(wholeSeconds(value))); };
    // In the order of the sorted keys.
    out.raw('{');
    if (app)
        text("app", *app);
    key("duration", 2);
    out.number(finiteOrZero(duration));
    if (endedAt)
        date("endedAt", *endedAt);
    text("id", id);
    text("notes", notes);
    if (service)
        text("service", *service);
    date("startedAt", startedAt);
    if (summarizedAt)
        date("summarizedAt", *summarizedAt);
    if (summary)
        text("summary", *summary);
    text("title", title);
    if (transcript) {
        key("transcript", 2);
        out.raw('[');
        for (qsizetype index = 0; index < transcript->size(); ++index) {
            const TranscriptSegment& segment = transcript->at(index);
            if (index > 0)
                out.raw(",\n    {", 7);
            else
                out.raw("\n    {", 6);
            first = true;
            key("id", 6);
            out.string(segment.id);
            key("speaker", 6);
            out.string(rawValue(segment.speaker));
            key("start", 6);
            out.number(finiteOrZero(segment.start));
            key("text", 6);
            out.string(segment.text);
            out.raw("\n    }", 6);
        }
        if (!transcript->isEmpty())
            out.raw("\n  ", 3);
        out.raw(']');
    }
    out.raw("\n}", 2);
    return out.take();
}

QJsonObject MeetingStore::Record::toJson() const
{
    const Record note = normalized();
    QJsonObject json{{u"id"_s, note.id},
                     {u"title"_s, note.title},
                     {u"startedAt"_s, json::formatDate(note.startedAt)},
                     {u"duration"_s, note.duration},
                     {u"notes"_s, note.notes}};
    if (note.service)
        json.insert(u"service"_s, *note.service);
    if (note.app)
        json.insert(u"app"_s, *note.app);
    if (note.endedAt)
        json.insert(u"endedAt"_s, json::formatDate(*note.endedAt));
    if (note.transcript) {
        QJsonArray segments;
        for (const TranscriptSegment& segment : *note.transcript)
            segments.append(segment.toJson());
        json.insert(u"transcript"_s, segments);
    }
    if (note.summary)
        json.insert(u"summary"_s, *note.summary);
    if (note.summarizedAt)
        json.insert(u"summarizedAt"_s, json::formatDate(*note.summarizedAt));
    return json;
}

std::optional<MeetingStore::Record> MeetingStore::Record::fromJson(const QJsonObject& json)
{
    const QJsonValue id = json.value(u"id"_s);
    const QJsonValue title = json.value(u"title"_s);
    const QJsonValue duration = json.value(u"duration"_s);
    const QJsonValue notes = json.value(u"notes"_s);
    Record note;
    if (!id.isString() || !title.isString() || !duration.isDouble() || !notes.isString()
        || !readDate(json.value(u"startedAt"_s), note.startedAt))
        return std::nullopt;
    note.id = id.toString();
    note.title = title.toString();
    note.duration = duration.toDouble();
    note.notes = notes.toString();
    const auto text = [](std::optional<QString>& out) {
        return [&out](const QJsonValue& value) {
            if (!value.isString())
                return false;
            out = value.toString();
            return true;
        };
    };
    const auto date = [](std::optional<QDateTime>& out) {
        return [&out](const QJsonValue& value) {
            QDateTime read;
            if (!readDate(value, read))
                return false;
            out = read;
            return true;
        };
    };
    const bool optionalsRead =
        readOptional(json, u"service"_s, text(note.service)) && readOptional(json, u"app"_s, text(note.app))
        && readOptional(json, u"summary"_s, text(note.summary)) && readOptional(json, u"endedAt"_s, date(note.endedAt))
        && readOptional(json, u"summarizedAt"_s, date(note.summarizedAt))
        && readOptional(json, u"transcript"_s, [&note](const QJsonValue& value) {
               if (!value.isArray())
                   return false;
               const QJsonArray entries = value.toArray();
               QList<TranscriptSegment> segments;
               segments.reserve(entries.size());
               for (const QJsonValue& entry : entries) {
                   const std::optional<TranscriptSegment> segment = TranscriptSegment::fromJson(entry.toObject());
                   if (!entry.isObject() || !segment)
                       return false;
                   segments << *segment;
               }
               note.transcript = segments;
               return true;
           });
    if (!optionalsRead)
        return std::nullopt;
    return note;
}

std::optional<MeetingStore::Record> MeetingStore::Record::decode(const QByteArray& data)
{
    Result<Record> note = decodeFile(data);
    if (!note)
        return std::nullopt;
    return std::move(note).value();
}

namespace {

// One segment of a note file read straight into its fields, as TranscriptSegment::fromJson reads the
// object: nullopt when it is not an object or a field is missing or of another type (the last of
// repeated keys counts). Anything else in it is read past.
std::optional<TranscriptSegment> readSegment(json::JsonReader& reader)
{
    if (!reader.nextIs('{')) {
        (void)reader.value();
        return std::nullopt;
    }
    reader.beginObject();
    std::optional<QString> id;
    std::optional<QString> speaker;
    std::optional<QString> text;
    std::optional<double> start;
    while (const std::optional<QString> key = reader.nextKey()) {
        std::optional<QString>* field = *key == u"id"_s ? &id : *key == u"speaker"_s ? &speaker
                                      : *key == u"text"_s ? &text : nullptr;
        if (field && reader.nextIs('"')) {
            *field = reader.text();
            continue;
        }
        const std::optional<QJsonValue> value = reader.value();
        if (!value)
            return std::nullopt;
        if (field)
            field->reset();
        else if (*key == u"start"_s)
            start = value->isDouble() ? std::optional(value->toDouble()) : std::nullopt;
    }
    if (!id || !speaker || !start || !text)
        return std::nullopt;
    return TranscriptSegment::fromFields(*id, *speaker, *start, std::move(*text));
}

}  // namespace

Result<MeetingStore::Record> MeetingStore::Record::decodeFile(QByteArray data)
{
    // Read front to back: the transcript's segments are made one by one as they are read, so a long
    // note is held as its bytes and its records, never also as a whole parsed document.
    json::JsonReader reader(data);
    QJsonObject fields;
    std::optional<QList<TranscriptSegment>> transcript;
    bool transcriptValid = true;
    if (reader.beginObject()) {
        while (const std::optional<QString> key = reader.nextKey()) {
            if (*key != u"transcript"_s || !reader.nextIs('[')) {
                const std::optional<QJsonValue> value = reader.value();
                if (!value)
                    break;
                fields.insert(*key, *value);
                if (*key == u"transcript"_s)
                    transcript.reset();  // the last of repeated keys counts, as in a parsed document
                continue;
            }
            fields.remove(*key);
            reader.beginArray();
            QList<TranscriptSegment> segments;
            // About 170 bytes a segment in the file: one allocation for the list in most notes.
            segments.reserve(data.size() / 170);
            transcriptValid = true;
            while (reader.nextElement()) {
                std::optional<TranscriptSegment> segment = readSegment(reader);
                if (reader.failed())
                    break;
                if (!segment)
                    transcriptValid = false;
                else if (transcriptValid)
                    segments << std::move(*segment);
            }
            if (segments.capacity() - segments.size() > segments.size() / 4)
                segments.squeeze();
            transcript = std::move(segments);
        }
    }
    if (!reader.finish())
        return Error{ErrorCode::Invalid, u"não é JSON: %1"_s.arg(reader.error())};
    data = QByteArray();
    std::optional<Record> note = fromJson(fields);
    if (!note || !transcriptValid)
        return Error{ErrorCode::Invalid, u"campo ausente ou de tipo errado"_s};
    if (transcript)
        note->transcript = std::move(transcript);
    return std::move(*note);
}

SummaryInput MeetingStore::Record::summaryInput() const
{
    return SummaryInput{title, service, startedAt, duration, notes, transcript};
}

}  // namespace corvane
