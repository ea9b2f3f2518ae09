#pragma once

#include "ui/Appearance.h"

#include <QList>
#include <QString>
#include <QTextLayout>
#include <optional>
#include <utility>

namespace corvane {

// A stretch of a text in UTF-16 code units.
struct TextRange {
    qsizetype start = 0;
    qsizetype length = 0;
    [[nodiscard]] qsizetype end() const { return start + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Text with some stretches styled: the found words of a search, the label prefix of a preview.
// Colours resolve when the text is laid out, against the appearance it is drawn in.
struct StyledText {
    enum class Role { Match, Prefix };
    struct Span {
        TextRange range;
        Role role;
        friend bool operator==(const Span&, const Span&) = default;
    };

    QString text;
    QList<Span> spans;

    // Matches in the accent colour and bold, the prefix in the tertiary text colour.
    [[nodiscard]] QList<QTextLayout::FormatRange> formats(Appearance appearance) const;
    friend bool operator==(const StyledText&, const StyledText&) = default;
};

// A record's text made ready once for the searches of every keystroke: plain Latin text is kept
// folded, so matching it is a containment test without allocating.
class SearchKey {
public:
    SearchKey() = default;
    explicit SearchKey(const QString& text);
    [[nodiscard]] const QString& text() const { return m_text; }

private:
    friend class SearchMatcher;
    QString m_text;
    QString m_folded;  // one unit for each of the text's; empty when the text needs the general way
};

// Several texts of one record made ready once, in order: texts whose characters each fold to one Latin-1
// unit are joined into one byte buffer, so a search of the record is a single scan of it; the others
// keep their own keys.
class SearchKeys {
public:
    SearchKeys() = default;
    explicit SearchKeys(const QList<QString>& texts);
    // Every text is in the joined buffer: whether it matches is plain containment of the folded query.
    [[nodiscard]] bool joinedWhole() const { return m_others.isEmpty(); }

private:
    friend class SearchMatcher;
    QByteArray m_joined;              // folded texts, each followed by a 0 byte
    QList<std::pair<qsizetype, SearchKey>> m_others;  // the rest, by their index among all given
    // For a long joined buffer: a bit for every run of three units in it (by hash), so a query with a run
    // it lacks is told apart without a scan.
    QList<quint64> m_triples;
    int m_tripleShift = 0;
    [[nodiscard]] bool mayHold(const QByteArray& latin) const;
};

// A search over record texts: containment ignoring letter case and diacritics, counted in
// characters as a reader sees them (grapheme clusters).
struct SearchQuery {
    QString text;  // already trimmed by the page; empty means nothing is searched

    // Every match in text order, not overlapping, each search resuming where the last match ended.
    [[nodiscard]] QList<TextRange> ranges(const QString& in) const;
    [[nodiscard]] bool matches(const QString& in) const;
    [[nodiscard]] bool matches(const SearchKey& in) const;
    // The one-line excerpt around the first match, or nothing when the text does not match.
    [[nodiscard]] std::optional<QString> snippet(const QString& of) const;
    [[nodiscard]] StyledText highlighted(const QString& text) const;

    friend bool operator==(const SearchQuery&, const SearchQuery&) = default;
};

// One query tried on many keys, folded once.
class SearchMatcher {
public:
    explicit SearchMatcher(const SearchQuery& query);
    [[nodiscard]] bool matches(const SearchKey& in) const;
    [[nodiscard]] bool matches(const SearchKeys& in) const;
    // The index of the first of the texts that matches.
    [[nodiscard]] std::optional<qsizetype> firstMatch(const SearchKeys& in) const;
    // For keys joined whole, what an earlier matcher's answer tells of this one's: a typed-on query
    // (it holds the earlier one) cannot match what the earlier did not, a shortened one matches
    // whatever the earlier did.
    enum class Since { Unrelated, Narrower, Wider, Same };
    [[nodiscard]] Since since(const SearchMatcher& earlier) const;

private:
    QString m_needle;  // empty: matches nothing
    QByteArray m_latin;  // the needle in the joined buffers' units; empty when it cannot occur there
};

struct SearchHit {
    enum class Field { Title, Text, Thoughts, Description, Transcript, Chapter, Summary, Todo };

    Field field = Field::Title;
    std::optional<QString> snippet;  // none for a title hit, or when no excerpt could be made
    std::optional<double> time;      // seconds into the media, for timed transcript lines and chapters

    [[nodiscard]] static std::optional<QString> label(Field field);
    // The field's label (and time), two spaces, then the highlighted snippet; nothing without a snippet.
    [[nodiscard]] std::optional<StyledText> preview(const SearchQuery& query) const;
    // The hit of the first candidate, in the given order, whose text matches.
    [[nodiscard]] static std::optional<SearchHit> first(
        const QList<std::pair<Field, std::optional<QString>>>& in, const SearchQuery& query);

    // A text a search may hit, with the seconds into the media it belongs to (transcript lines, chapters).
    struct Candidate {
        // All three given, so a braced (field, text) pair never reads as one.
        Candidate(Field field, std::optional<QString> text, std::optional<double> time)
            : field(field), text(std::move(text)), time(time)
        {
        }
        Field field;
        std::optional<QString> text;
        std::optional<double> time;
    };
    // As above; a hit carries its candidate's time.
    [[nodiscard]] static std::optional<SearchHit> first(const QList<Candidate>& in, const SearchQuery& query);

    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

namespace search_detail {
// The form of a field's text a snippet is cut from: summaries lose their markdown marks and become
// one line joined by " · "; every other field is returned as it is.
[[nodiscard]] QString plain(const QString& text, SearchHit::Field field);
}  // namespace search_detail

}  // namespace corvane
