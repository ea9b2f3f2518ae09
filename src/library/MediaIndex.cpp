/*
 * Turns a media index into records, trying a quick reader made for the usual layout and falling
 * back to Qt's JSON parser one record at a time. The text overload of decode notes where a record
 * starts and calls Decoder::record; on false it rewinds, finds the record's end with skipValue and
 * gives those bytes to MediaRecord::fromJson. A record refused there too is listed in skipped,
 * while broken array syntax gives nullopt for the whole text. The readers share one cursor, which
 * a failure may leave midway, so it must be rewound before reading on.
 */
#include "library/MediaIndex.h"

#include <QDate>
#include <QJsonDocument>
#include <QTime>
#include <QUtf8StringView>

#include <algorithm>
#include <charconv>
#include <string_view>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Deeper text is left to the general path, which knows Qt's own limit.
constexpr int maximumDepth = 512;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHex(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ASCII is valid UTF-8 by definition, so only text with a byte of 0x80 or above pays for the
// second scan.
bool validText(std::string_view bytes, bool ascii)
{
    return ascii || QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

// One set for records, versions, transcript lines and chapters; a key that is known but foreign to
// the object at hand is skipped like an unknown one. Each value is a bit position in an unsigned
// mask, so the values must stay below 32.
enum class Key {
    Unknown, Id, Date, Path, File, Name, Seconds, HasAudio, Title, Description, Versions, CurrentVersion,
    Sender, Request, Transcript, Summary, Chapters, Todos, Start, Text
};

// Id is 1, Date 2 and Path 3, so a record's required mask is 2 + 4 + 8 = 14.
constexpr unsigned bit(Key key)
{
    return 1u << static_cast<unsigned>(key);
}

// Reads the index the way its writers lay it out. Anything it does not expect (a surrogate escape, an
// escaped id or date, a wrong type, a repeated key, a missing one) makes it answer false, and the record is then read
// by the general rules, which also name the fault; strict syntax is judged by skipValue.
class Decoder {
public:
    // Borrows the range without copying, so the text must outlive the decoder; end is one past the
    // last byte and is not read.
    Decoder(const char* begin, const char* end) : m_at(begin), m_end(end) {}

    [[nodiscard]] const char* at() const { return m_at; }
    void rewind(const char* position) { m_at = position; }
    [[nodiscard]] bool atEnd()
    {
        skipSpace();
        return m_at == m_end;
    }
    // Moves past white space only. The '\0' at the end of the text matches no character the
    // callers look for.
    [[nodiscard]] char peek()
    {
        skipSpace();
        return m_at < m_end ? *m_at : '\0';
    }
    // On false the cursor stays at the first byte that is not white space, so callers can test for
    // one character after another.
    bool consume(char c)
    {
        skipSpace();
        if (m_at < m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    // False can leave the record partly filled, so the caller must discard it. The switch only
    // picks a reader for each value; repeated and missing keys are caught by object.
    bool record(MediaRecord& record)
    {
        constexpr unsigned required = bit(Key::Id) | bit(Key::Date) | bit(Key::Path);
        return object(required, [&](Key key) {
            switch (key) {
            case Key::Id: return identifier(record.id);
            case Key::Date: return date(record.date);
            case Key::Path: return string(record.path);
            case Key::Seconds: return optional(record.seconds, [&](double& v) { return number(v); });
            case Key::HasAudio: return optional(record.hasAudio, [&](bool& v) { return boolean(v); });
            case Key::Title: return optional(record.title, [&](QString& v) { return string(v); });
            case Key::Description: return optional(record.description, [&](QString& v) { return string(v); });
            case Key::Versions:
                if (!optional(record.versions, [&](QList<MediaVersion>& v) {
                        return list(v, [&](MediaVersion& item) { return version(item); });
                    }))
                    return false;
                // An empty list would leave current() without a version: it reads as absent.
                if (record.versions && record.versions->isEmpty())
                    record.versions.reset();
                return true;
            // Read as an identifier, not as plain text, so it gets the same upper-case form as the
            // version ids.
            case Key::CurrentVersion: return optional(record.currentVersion, [&](QString& v) { return identifier(v); });
            case Key::Sender: return optional(record.sender, [&](QString& v) { return string(v); });
            case Key::Request: return optional(record.request, [&](QString& v) { return string(v); });
            // The value is still checked for syntax, but nothing of it is kept.
            default: return skipValue(1);
            }
        });
    }

    // Moves past one value of any type and checks its syntax without building anything. Each
    // nested array or object adds one to depth, which bounds the recursion. Repeated keys pass
    // here, unlike in object.
    bool skipValue(int depth)
    {
        skipSpace();
        if (m_at == m_end || depth > maximumDepth)
            return false;
        switch (*m_at) {
        case '"': return skipString();
        case '{':
            ++m_at;
            if (consume('}'))
                return true;
            do {
                skipSpace();
                // A comma must be followed by another key, so a trailing one as in {"a":1,} fails
                // here at the closing brace.
                if (!skipString() || !consume(':') || !skipValue(depth + 1))
                    return false;
            } while (consume(','));
            return consume('}');
        case '[':
            ++m_at;
            if (consume(']'))
                return true;
            do {
                if (!skipValue(depth + 1))
                    return false;
            } while (consume(','));
            return consume(']');
        // Only the word itself is compared: "truex" passes here and fails at the x, where the
        // caller expects a comma or a closing bracket.
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return scanNumber() != nullptr;
        }
    }

private:
    // Compares the raw bytes between the quotes; a key written with an escape does not get this
    // far, because rawString refuses it.
    static Key keyOf(std::string_view name)
    {
        static constexpr std::pair<std::string_view, Key> keys[] = {
            {"id", Key::Id}, {"date", Key::Date}, {"path", Key::Path}, {"file", Key::File}, {"name", Key::Name},
            {"seconds", Key::Seconds}, {"hasAudio", Key::HasAudio}, {"title", Key::Title},
            {"description", Key::Description}, {"versions", Key::Versions}, {"currentVersion", Key::CurrentVersion},
            {"sender", Key::Sender}, {"request", Key::Request}, {"transcript", Key::Transcript},
            {"summary", Key::Summary}, {"chapters", Key::Chapters}, {"todos", Key::Todos}, {"start", Key::Start},
            {"text", Key::Text}};
        for (const auto& [text, key] : keys) {
            if (text == name)
                return key;
        }
        return Key::Unknown;
    }

    // An object whose known keys each appear once; read(key) reads the value of each key.
    template <typename Read>
    bool object(unsigned required, Read read)
    {
        if (!consume('{'))
            return false;
        // One bit for each known key met so far. It serves twice: to refuse a repeat and, at the
        // end, to check the required keys.
        unsigned seen = 0;
        if (!consume('}')) {
            do {
                skipSpace();
                std::string_view name;
                if (!rawString(name) || !consume(':'))
                    return false;
                const Key key = keyOf(name);
                // Unknown keys have no bit recorded, so they may repeat without sending the record
                // to the general rules.
                if (key != Key::Unknown) {
                    if (seen & bit(key))
                        return false;
                    seen |= bit(key);
                }
                if (!read(key))
                    return false;
            } while (consume(','));
            if (!consume('}'))
                return false;
        }
        // Reached for {} as well, which fails whenever a key is required. With a required mask of
        // 14, seen = 6 means the path is missing and the answer is false.
        return (seen & required) == required;
    }

    // Works like record, one level further in, with the file and name required instead of a path.
    // A failure here fails the whole record, not just this version.
    bool version(MediaVersion& version)
    {
        constexpr unsigned required = bit(Key::Id) | bit(Key::Date) | bit(Key::File) | bit(Key::Name);
        return object(required, [&](Key key) {
            switch (key) {
            case Key::Id: return identifier(version.id);
            case Key::Date: return date(version.date);
            case Key::File: return string(version.file);
            case Key::Name: return string(version.name);
            case Key::Seconds: return optional(version.seconds, [&](double& v) { return number(v); });
            case Key::HasAudio: return optional(version.hasAudio, [&](bool& v) { return boolean(v); });
            case Key::Transcript:
                return optional(version.transcript, [&](QList<TranscriptLine>& v) {
                    return list(v, [&](TranscriptLine& line) { return timed(line.start, Key::Text, line.text); });
                });
            case Key::Summary: return optional(version.summary, [&](QString& v) { return string(v); });
            case Key::Chapters:
                return optional(version.chapters, [&](QList<Chapter>& v) {
                    return list(v, [&](Chapter& chapter) { return timed(chapter.start, Key::Title, chapter.title); });
                });
            case Key::Todos:
                return optional(version.todos, [&](QStringList& v) {
                    return list(v, [&](QString& text) { return string(text); });
                });
            // The starting depth is higher than in record because a version sits inside the
            // versions list.
            default: return skipValue(2);
            }
        });
    }

    // A transcript line or a chapter: "start" and one text.
    bool timed(double& start, Key textKey, QString& text)
    {
        // Both keys are required. The text key is Text for a transcript line and Title for a
        // chapter, so a "title" inside a transcript line is skipped as foreign.
        return object(bit(Key::Start) | bit(textKey), [&](Key key) {
            if (key == Key::Start)
                return number(start);
            if (key == textKey)
                return string(text);
            return skipValue(4);
        });
    }

    template <typename List, typename Read>
    bool list(List& items, Read read)
    {
        // Appends items in the order they are written. A failure midway leaves the earlier ones in
        // items, which is harmless here because optional hands in a temporary and drops it.
        if (!consume('['))
            return false;
        if (consume(']'))
            return true;
        do {
            // A fresh item for each turn, so a field missing from one entry cannot keep the value
            // of the entry before.
            typename List::value_type item;
            if (!read(item))
                return false;
            items.append(std::move(item));
        } while (consume(','));
        return consume(']');
    }

    template <typename T, typename Read>
    bool optional(std::optional<T>& value, Read read)
    {
        skipSpace();
        // None of the wanted values starts with n, so the first byte settles it. A null leaves the
        // value as it was, which for a new record means absent.
        if (m_at < m_end && *m_at == 'n')
            return literal("null");
        T item{};
        if (!read(item))
            return false;
        // Assigned only after a full read, so a failed one does not leave half a value behind.
        value = std::move(item);
        return true;
    }

    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    bool literal(std::string_view word)
    {
        // The length is compared first, so the view does not reach past the end of the text.
        if (static_cast<size_t>(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    bool boolean(bool& value)
    {
        skipSpace();
        if (literal("true"))
            value = true;
        else if (literal("false"))
            value = false;
        else
            return false;
        return true;
    }

    // The end of the number at the cursor, past it; nullptr when there is none.
    const char* scanNumber()
    {
        // Works on a copy of the cursor and stores it only on success, so a failed scan moves
        // nothing. It follows the JSON grammar: "-1.5e3" passes, while "1.", ".5" and "+1" do not.
        const char* at = m_at;
        if (at < m_end && *at == '-')
            ++at;
        if (at == m_end || !isDigit(*at))
            return nullptr;
        // A leading zero stands alone: for "012" the scan ends after the 0, and the caller then
        // fails at the 1.
        if (*at == '0')
            ++at;
        else
            while (at < m_end && isDigit(*at))
                ++at;
        if (at < m_end && *at == '.') {
            if (++at == m_end || !isDigit(*at))
                return nullptr;
            while (at < m_end && isDigit(*at))
                ++at;
        }
        if (at < m_end && (*at == 'e' || *at == 'E')) {
            ++at;
            if (at < m_end && (*at == '+' || *at == '-'))
                ++at;
            if (at == m_end || !isDigit(*at))
                return nullptr;
            while (at < m_end && isDigit(*at))
                ++at;
        }
        m_at = at;
        return at;
    }

    // Out of range numbers are left to the general rules.
    bool number(double& value)
    {
        skipSpace();
        const char* start = m_at;
        const char* end = scanNumber();
        if (!end)
            return false;
        // Converts only what scanNumber accepted, so forms that from_chars knows and JSON does
        // not, such as "inf", do not get in. A value like 1e999 comes back as an error.
        const auto [stop, error] = std::from_chars(start, end, value);
        return error == std::errc() && stop == end;
    }

    // The bytes of a string without escapes; false at an escape, a control character or bad UTF-8.
    bool rawString(std::string_view& text)
    {
        // Expects the cursor on the opening quote, as it skips no white space itself. A failure
        // leaves the cursor inside the string.
        if (m_at == m_end || *m_at != '"')
            return false;
        const char* start = ++m_at;
        bool ascii = true;
        for (; m_at < m_end; ++m_at) {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                // A view into the input, without a copy; it lasts only as long as the text being
                // decoded.
                text = std::string_view(start, static_cast<size_t>(m_at - start));
                ++m_at;
                return validText(text, ascii);
            }
            if (c == '\\' || c < 0x20)
                return false;
            ascii = ascii && c < 0x80;
        }
        return false;
    }

    bool skipString()
    {
        if (m_at == m_end || *m_at != '"')
            return false;
        const char* start = ++m_at;
        bool ascii = true;
        for (; m_at < m_end; ++m_at) {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                const std::string_view text(start, static_cast<size_t>(m_at - start));
                ++m_at;
                return validText(text, ascii);
            }
            if (c < 0x20)
                return false;
            ascii = ascii && c < 0x80;
            if (c != '\\')
                continue;
            // Steps onto the escaped character, so the quote in \" is not taken for the end of the
            // string.
            if (++m_at == m_end)
                return false;
            if (*m_at == 'u') {
                for (int digit = 0; digit < 4; ++digit) {
                    if (++m_at == m_end || !isHex(*m_at))
                        return false;
                }
            } else if (std::string_view("\"\\/bfnrt").find(*m_at) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }

    // Tries the reading without escapes first, since it copies the text once. If that fails for
    // whatever reason, the cursor returns to the opening quote and escapedString reads it all
    // again.
    bool string(QString& value)
    {
        skipSpace();
        const char* start = m_at;
        std::string_view text;
        if (rawString(text)) {
            value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
            return true;
        }
        m_at = start;
        return escapedString(value);
    }

    // Surrogate escapes are left to the general rules.
    bool escapedString(QString& value)
    {
        if (m_at == m_end || *m_at != '"')
            return false;
        // Collects UTF-8 bytes and converts them once at the end, so raw bytes and escapes can be
        // mixed freely.
        QByteArray bytes;
        bool ascii = true;
        for (++m_at; m_at < m_end; ++m_at) {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                ++m_at;
                if (!validText(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), ascii))
                    return false;
                value = QString::fromUtf8(bytes);
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                // Only raw bytes count: what an escape adds is valid UTF-8 by itself and needs no
                // check.
                ascii = ascii && c < 0x80;
                bytes += static_cast<char>(c);
                continue;
            }
            if (++m_at == m_end)
                return false;
            switch (*m_at) {
            case '"': case '\\': case '/': bytes += *m_at; break;
            case 'b': bytes += '\b'; break;
            case 'f': bytes += '\f'; break;
            case 'n': bytes += '\n'; break;
            case 'r': bytes += '\r'; break;
            case 't': bytes += '\t'; break;
            case 'u': {
                // The cursor is on the u, so the u and its four digits need five bytes.
                if (m_end - m_at < 5 || !std::all_of(m_at + 1, m_at + 5, isHex))
                    return false;
                unsigned code = 0;
                std::from_chars(m_at + 1, m_at + 5, code, 16);
                // Half of a surrogate pair has no UTF-8 form of its own.
                if (code >= 0xD800 && code < 0xE000)
                    return false;
                bytes += QString(QChar(static_cast<char16_t>(code))).toUtf8();
                // Leaves the cursor on the last digit; the loop's own step moves past it.
                m_at += 4;
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    // The index writes upper-case UUIDs; lower case reads too.
    bool identifier(QString& value)
    {
        skipSpace();
        std::string_view text;
        // 32 hex digits and four hyphens make 36 characters. The size check also keeps the loop
        // below inside the text.
        if (!rawString(text) || text.size() != 36)
            return false;
        char upper[36];
        bool zero = true;
        for (size_t index = 0; index < 36; ++index) {
            char c = text[index];
            if (index == 8 || index == 13 || index == 18 || index == 23) {
                if (c != '-')
                    return false;
            } else {
                if (!isHex(c))
                    return false;
                // After isHex a character from 'a' upwards can only be a lower-case hex letter.
                // With one case for all ids, they can be compared as plain strings.
                if (c >= 'a')
                    c = static_cast<char>(c - 'a' + 'A');
                zero = zero && c == '0';
            }
            upper[index] = c;
        }
        if (zero)
            return false;
        value = QString::fromLatin1(upper, 36);
        return true;
    }

    // "yyyy-MM-ddTHH:mm:ssZ", the form every writer of the index uses.
    bool date(QDateTime& value)
    {
        skipSpace();
        std::string_view text;
        // The length is tested before the separators are indexed. Fractions of a second or an
        // offset such as +02:00 do not fit this shape and go to the general rules.
        if (!rawString(text) || text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
            text[13] != ':' || text[16] != ':' || text[19] != 'Z')
            return false;
        int fields[6];
        constexpr int starts[6] = {0, 5, 8, 11, 14, 17};
        for (int field = 0; field < 6; ++field) {
            const char* first = text.data() + starts[field];
            const char* last = first + (field == 0 ? 4 : 2);
            // Needed before from_chars, which would take a minus sign: "-1" in a two-digit field
            // would read as a number.
            if (!std::all_of(first, last, isDigit))
                return false;
            // Field 3 starts at offset 11, just after the T, so "T09:" gives the hour 9.
            std::from_chars(first, last, fields[field]);
        }
        const QDate day(fields[0], fields[1], fields[2]);
        const QTime time(fields[3], fields[4], fields[5]);
        // The digits alone allow month 13, a 30th of February or hour 24; the Qt types refuse
        // those.
        if (!day.isValid() || !time.isValid())
            return false;
        value = QDateTime(day, time, Qt::UTC);
        return true;
    }

    // The next byte to read, between the start of the text and m_end inclusive. The readers test
    // it against m_end before looking at the byte.
    const char* m_at;
    const char* m_end;
};

}  // namespace

// Gives nullopt when the text as a whole cannot be read, as opposed to an index that lists some
// records as skipped. "[]" is a valid, empty index.
std::optional<MediaIndex> MediaIndex::decode(const QByteArray& text)
{
    Decoder decoder(text.constData(), text.constData() + text.size());
    if (!decoder.consume('['))
        return std::nullopt;
    MediaIndex index;
    if (!decoder.consume(']')) {
        // Counts entries in the array, read or skipped alike. With three entries and a faulty
        // second one, records holds two and skipped names position 1.
        qsizetype position = 0;
        do {
            if (decoder.peek() != '{')
                return std::nullopt;  // not an object: the general path logs it
            // peek has already moved past white space, so this is the opening brace, which the
            // rewind needs.
            const char* start = decoder.at();
            MediaRecord record;
            if (decoder.record(record)) {
                index.records.append(std::move(record));
            } else {
                // The quick reader may have stopped anywhere inside the record. From its start,
                // skipValue finds the end; if it cannot, there is no telling where the next record
                // begins, and the whole text is given up.
                decoder.rewind(start);
                if (!decoder.skipValue(1))
                    return std::nullopt;
                // Read by the general rules, which also name what is wrong with it.
                QJsonParseError error{};
                // The slice borrows the bytes of text without copying them, and the document is
                // used only within this turn of the loop.
                const QJsonDocument document = QJsonDocument::fromJson(
                    QByteArray::fromRawData(start, decoder.at() - start), &error);
                if (error.error != QJsonParseError::NoError || !document.isObject())
                    return std::nullopt;
                QString failure;
                if (std::optional<MediaRecord> read = MediaRecord::fromJson(document.object(), &failure))
                    index.records.append(std::move(*read));
                else
                    index.skipped.append({position, failure});
            }
            ++position;
        } while (decoder.consume(','));
        // Also fails when two records lack a comma between them.
        if (!decoder.consume(']'))
            return std::nullopt;
    }
    // White space may follow the closing bracket; other bytes make the whole text unreadable.
    if (!decoder.atEnd())
        return std::nullopt;
    return index;
}

// Takes objects that are already parsed, so only the general rules apply and there is no failure
// for the whole list: a faulty object costs just its own record. Positions count from zero in the
// list, as in the text overload.
MediaIndex MediaIndex::decode(const RecordListFile::Contents& contents)
{
    MediaIndex index;
    index.records.reserve(contents.objects.size());
    for (qsizetype position = 0; position < contents.objects.size(); ++position) {
        QString failure;
        if (std::optional<MediaRecord> record = MediaRecord::fromJson(contents.objects.at(position), &failure))
            index.records.append(std::move(*record));
        else
            index.skipped.append({position, failure});
    }
    return index;
}

}  // namespace corvane
