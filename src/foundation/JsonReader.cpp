/*
 * Parses JSON text with a single cursor, m_at, that moves forward through the caller's buffer. A
 * caller either steps through containers with beginObject, nextKey, beginArray and nextElement,
 * reading the value after each key or element, or takes a whole subtree with value(). The first
 * fault is stored in m_error, and from then on the public reading calls fail. Since nextKey and
 * nextElement end the same way at a closing bracket and on a fault, the caller has to check
 * failed() after its loop.
 */
#include "foundation/JsonReader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>

#include <cstring>

using namespace Qt::StringLiterals;

namespace corvane::json {
namespace {

// As QJsonDocument: deeper documents are refused rather than recursed into.
constexpr int nestingLimit = 1024;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

QString JsonReader::error() const
{
    return m_error;
}

// Only the first fault is recorded, so the message keeps pointing at the original position when
// later calls fail in turn. Returning false lets callers fail and return in one statement.
bool JsonReader::fail(const char* what)
{
    if (m_error.isEmpty())
        m_error = u"%1 at byte %2"_s.arg(QString::fromLatin1(what)).arg(m_at - m_begin);
    return false;
}

void JsonReader::skipSpace()
{
    while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
        ++m_at;
}

bool JsonReader::consume(char c)
{
    skipSpace();
    if (m_at < m_end && *m_at == c) {
        ++m_at;
        return true;
    }
    return false;
}

// The white space skipped here stays skipped, which changes nothing for the read that follows.
bool JsonReader::nextIs(char c)
{
    skipSpace();
    return m_at < m_end && *m_at == c;
}

bool JsonReader::beginObject()
{
    if (failed() || !consume('{'))
        return fail("an object was expected");
    m_fresh = true;
    return true;
}

bool JsonReader::beginArray()
{
    if (failed() || !consume('['))
        return fail("an array was expected");
    m_fresh = true;
    return true;
}

// One m_fresh flag serves containers of any depth. In [[1],[2]], closing [1] clears it, so the
// outer array then demands a comma, even if the inner one was empty. After a comma the answer is
// true without looking further, so the bracket in "[1,]" is refused when the element is read.
bool JsonReader::entryFollows(char closing, bool& first)
{
    if (consume(closing)) {
        first = false;  // what closed was itself an entry of the one around it
        return false;
    }
    if (!first && !consume(','))
        return fail("a comma was expected");
    first = false;
    return true;
}

std::optional<QString> JsonReader::key()
{
    skipSpace();
    std::optional<QString> key = string();
    if (key && !consume(':')) {
        fail("a colon was expected");
        return std::nullopt;
    }
    return key;
}

std::optional<QString> JsonReader::nextKey()
{
    if (failed() || !entryFollows('}', m_fresh))
        return std::nullopt;
    return key();
}

bool JsonReader::nextElement()
{
    return !failed() && entryFollows(']', m_fresh);
}

std::optional<QJsonValue> JsonReader::value()
{
    if (failed())
        return std::nullopt;
    return value(1);
}

std::optional<QString> JsonReader::text()
{
    if (failed())
        return std::nullopt;
    skipSpace();
    return string();
}

bool JsonReader::finish()
{
    if (failed())
        return false;
    skipSpace();
    return m_at == m_end || fail("garbage after the end");
}

// The remaining length is compared first, so memcmp never reads past the end. What follows the
// word is not examined here: in "truex" the x is refused by the next step.
bool JsonReader::literal(const char* word)
{
    const auto length = static_cast<qsizetype>(std::strlen(word));
    if (m_end - m_at < length || std::memcmp(m_at, word, size_t(length)) != 0)
        return fail("an unknown value");
    m_at += length;
    return true;
}

std::optional<QJsonValue> JsonReader::value(int depth)
{
    skipSpace();
    if (m_at == m_end) {
        fail("the text ends early");
        return std::nullopt;
    }
    if (depth > nestingLimit) {
        fail("too deeply nested");
        return std::nullopt;
    }
    switch (*m_at) {
    case '{': {
        ++m_at;
        QJsonObject object;
        // This loop keeps its own first flag on the stack, so reading a whole value leaves the
        // caller's m_fresh alone.
        for (bool first = true; entryFollows('}', first);) {
            const std::optional<QString> name = key();
            std::optional<QJsonValue> entry = name ? value(depth + 1) : std::nullopt;
            if (!entry)
                return std::nullopt;
            // A repeated key replaces the earlier entry, so the last one wins.
            object.insert(*name, *entry);
        }
        // The loop also ends when a comma is missing, so failed() tells that fault from a proper
        // closing bracket.
        return failed() ? std::nullopt : std::optional<QJsonValue>(object);
    }
    case '[': {
        ++m_at;
        QJsonArray array;
        for (bool first = true; entryFollows(']', first);) {
            std::optional<QJsonValue> entry = value(depth + 1);
            if (!entry)
                return std::nullopt;
            array.append(*entry);
        }
        return failed() ? std::nullopt : std::optional<QJsonValue>(array);
    }
    case '"': {
        std::optional<QString> text = string();
        if (!text)
            return std::nullopt;
        return QJsonValue(*text);
    }
    case 't': return literal("true") ? std::optional(QJsonValue(true)) : std::nullopt;
    case 'f': return literal("false") ? std::optional(QJsonValue(false)) : std::nullopt;
    case 'n': return literal("null") ? std::optional(QJsonValue(QJsonValue::Null)) : std::nullopt;
    default: {
        return number();
    }
    }
}

std::optional<QJsonValue> JsonReader::number()
{
    // The span QJsonDocument takes for a number, converted as it converts it: it lets "1." and ".5"
    // pass and refuses what does not convert (1e999 among them).
    const char* start = m_at;
    // The scan uses its own cursor and m_at moves only on success, so an error names the byte
    // where the number starts.
    const char* at = m_at;
    if (at < m_end && *at == '-')
        ++at;
    // A leading zero ends the integer part. "012" is read as 0, and the "12" left over is refused
    // by whatever reads next.
    if (at < m_end && *at == '0')
        ++at;
    else
        while (at < m_end && isDigit(*at))
            ++at;
    bool whole = true;
    if (at < m_end && *at == '.') {
        ++at;
        while (at < m_end && isDigit(*at)) {
            whole = false;
            ++at;
        }
    }
    if (at < m_end && (*at == 'e' || *at == 'E')) {
        whole = false;
        ++at;
        if (at < m_end && (*at == '+' || *at == '-'))
            ++at;
        while (at < m_end && isDigit(*at))
            ++at;
    }
    const QByteArray token = QByteArray::fromRawData(start, at - start);
    bool ok = false;
    // Whole numbers are tried as qint64 first to keep all their digits. One too large for that, or
    // "1." with its bare point, fails there and is converted as a double instead.
    if (whole) {
        const qint64 integer = token.toLongLong(&ok);
        if (ok) {
            m_at = at;
            return QJsonValue(integer);
        }
    }
    const double read = token.toDouble(&ok);
    if (!ok) {
        // Nothing scanned means the text held no number at all, as with "x"; a lone "-" was
        // scanned but does not convert.
        fail(at == start ? "an unknown value" : "an illegal number");
        return std::nullopt;
    }
    m_at = at;
    return QJsonValue(read);
}

std::optional<QString> JsonReader::string()
{
    if (m_at == m_end || *m_at != '"') {
        fail("a string was expected");
        return std::nullopt;
    }
    ++m_at;
    QString text;
    // Plain ASCII is appended without a decoder. Otherwise the run must be complete UTF-8 by
    // itself, and Stateless makes a sequence cut off at its end an error. Runs stop only at a
    // quote, a backslash or the end of the text, and neither character occurs inside a multi-byte
    // sequence, so no valid character is split.
    const auto appendRun = [&](const char* from, const char* to) {
        bool ascii = true;
        for (const char* c = from; c < to && ascii; ++c)
            ascii = static_cast<unsigned char>(*c) < 0x80;
        if (ascii) {
            text.append(QLatin1StringView(from, to - from));
            return true;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text.append(utf8.decode(QByteArrayView(from, to - from)));
        return !utf8.hasError();
    };
    while (true) {
        const char* run = m_at;
        // Control characters pass unescaped, as QJsonDocument lets them.
        while (m_at < m_end && *m_at != '"' && *m_at != '\\')
            ++m_at;
        if (!appendRun(run, m_at)) {
            fail("invalid UTF-8 in a string");
            return std::nullopt;
        }
        if (m_at == m_end) {
            fail("a string is not closed");
            return std::nullopt;
        }
        if (*m_at == '"') {
            ++m_at;
            return text;
        }
        ++m_at;
        if (m_at == m_end) {
            fail("a string is not closed");
            return std::nullopt;
        }
        const char escape = *m_at++;
        switch (escape) {
        case '"': text.append(u'"'); break;
        case '\\': text.append(u'\\'); break;
        case '/': text.append(u'/'); break;
        case 'b': text.append(u'\b'); break;
        case 'f': text.append(u'\f'); break;
        case 'n': text.append(u'\n'); break;
        case 'r': text.append(u'\r'); break;
        case 't': text.append(u'\t'); break;
        // Each escape yields one UTF-16 unit, built digit by digit: 00e9 gives 14 * 16 + 9 = 233.
        // A character beyond U+FFFF arrives as two escapes, whose units form a surrogate pair once
        // both are appended.
        case 'u': {
            if (m_end - m_at < 4) {
                fail("an illegal escape");
                return std::nullopt;
            }
            char16_t unit = 0;
            for (int index = 0; index < 4; ++index) {
                const int digit = hexDigit(m_at[index]);
                if (digit < 0) {
                    fail("an illegal escape");
                    return std::nullopt;
                }
                unit = char16_t(unit * 16 + digit);
            }
            m_at += 4;
            text.append(QChar(unit));
            break;
        }
        default:
            // As QJsonDocument: an unknown escape stands for its letter, but not for a byte of UTF-8.
            if (static_cast<unsigned char>(escape) >= 0x80) {
                fail("invalid UTF-8 in a string");
                return std::nullopt;
            }
            text.append(QLatin1Char(escape));
            break;
        }
    }
}

}  // namespace corvane::json
