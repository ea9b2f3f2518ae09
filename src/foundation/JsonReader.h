#pragma once

#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvane::json {

// Reads JSON text front to back, one value at a time, for a reader of a long file that turns each part
// into its own records as it goes: only the part being read is ever held as QJsonValue, never the whole
// document. Accepts and refuses what QJsonDocument::fromJson does for the same text (invalid UTF-8,
// numbers out of range, nesting deeper than 1024, anything after the end), with the same values. The text must outlive it.
class JsonReader {
public:
    explicit JsonReader(QByteArrayView text) : m_at(text.data()), m_begin(text.data()), m_end(text.data() + text.size()) {}

    // Consumes "{"; false (and failed) otherwise.
    bool beginObject();
    // The next key of the object begun, with its ":" consumed; nullopt at its "}" (consumed) or on a fault.
    std::optional<QString> nextKey();
    // Consumes "["; false (and failed) otherwise.
    bool beginArray();
    // True when another element of the array begun follows; false at its "]" (consumed) or on a fault.
    bool nextElement();
    // Whether the next value starts with c (after white space), without consuming anything.
    [[nodiscard]] bool nextIs(char c);
    // A whole value; nullopt on a fault.
    std::optional<QJsonValue> value();
    // A string value, without making a QJsonValue of it (check nextIs('"') first); nullopt on a fault.
    std::optional<QString> text();
    // True when nothing but white space is left; a fault otherwise.
    bool finish();

    [[nodiscard]] bool failed() const { return !m_error.isEmpty(); }
    // What was wrong and at which byte.
    [[nodiscard]] QString error() const;

private:
    bool fail(const char* what);
    void skipSpace();
    bool consume(char c);
    std::optional<QJsonValue> value(int depth);
    std::optional<QString> string();
    std::optional<QJsonValue> number();
    bool literal(const char* word);
    // Whether another entry follows in an object or array: the closing character is consumed (false),
    // and before any entry but the first a comma. first says whether none was read yet.
    bool entryFollows(char closing, bool& first);
    // A key and its colon.
    std::optional<QString> key();

    const char* m_at;
    const char* m_begin;
    const char* m_end;
    bool m_fresh = true;  // no entry read yet in the innermost object or array begun by the caller
    QString m_error;
};

}  // namespace corvane::json
