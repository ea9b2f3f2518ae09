#include "ui/ContentSearch.h"

#include "ui/ClockText.h"
#include "ui/Theme.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The first occurrence of a folded needle in a joined buffer. Typed queries start with common letters
// and digits that recur on every line of a transcript, so the scan follows the needle's least common
// byte with memchr and compares the whole needle only where that byte is: several times quicker than
// memmem on the long buffers of transcribed records.
const char* findJoined(const QByteArray& haystack, const QByteArray& needle)
{
    const qsizetype length = needle.size();
    if (length == 0 || haystack.size() < length)
        return nullptr;
    // Folded text: these bytes are the most frequent, most frequent first.
    static constexpr std::string_view common = " eaosrintdmuclp";
    qsizetype anchor = 0;
    qsizetype anchorRank = -1;
    for (qsizetype at = 0; at < length; ++at) {
        const size_t found = common.find(needle.at(at));
        const qsizetype rank = found == std::string_view::npos ? qsizetype(common.size()) : qsizetype(found);
        if (rank > anchorRank) {
            anchor = at;
            anchorRank = rank;
        }
    }
    const char* const begin = haystack.constData();
    const char* const last = begin + (haystack.size() - length);  // the last place the needle can start
    const char key = needle.at(anchor);
    for (const char* at = begin + anchor; at <= last + anchor;) {
        const auto* hit = static_cast<const char*>(memchr(at, key, size_t(last + anchor - at + 1)));
        if (!hit)
            return nullptr;
        const char* start = hit - anchor;
        if (memcmp(start, needle.constData(), size_t(length)) == 0)
            return start;
        at = hit + 1;
    }
    return nullptr;
}

// A text cut into grapheme clusters, each with its case- and diacritic-folded form; searches run on
// the folded string and map back through the cluster bounds.
struct FoldedText {
    QString folded;
    QList<qsizetype> start;        // cluster i begins at start[i] in the original text
    QList<qsizetype> foldedStart;  // …and its folded form at foldedStart[i]; both have one extra end entry

    [[nodiscard]] qsizetype count() const { return start.size() - 1; }
};

QString foldCluster(const QString& cluster)
{
    QString decomposed = cluster.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const auto category = c.category();
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing)
            kept.append(c);
    }
    return kept.toCaseFolded();
}

// Below U+0300 every character is a cluster of its own (no combining marks, joiners, jamo or
// surrogates there), except CR LF; their folds are computed once.
constexpr char16_t simpleLimit = 0x300;

const QString& foldedSimple(char16_t c)
{
    static const QList<QString> table = [] {
        QList<QString> folds;
        folds.reserve(simpleLimit);
        for (char16_t i = 0; i < simpleLimit; ++i)
            folds.append(foldCluster(QString(QChar(i))));
        return folds;
    }();
    return table.at(c);
}

// The one code unit a simple character folds to, or 0 where it folds to none or several.
char16_t singleFold(char16_t c)
{
    static const QList<char16_t> table = [] {
        QList<char16_t> units;
        units.reserve(simpleLimit);
        for (char16_t i = 0; i < simpleLimit; ++i) {
            const QString& folded = foldedSimple(i);
            units.append(folded.size() == 1 ? folded.at(0).unicode() : char16_t(0));
        }
        return units;
    }();
    return table.at(c);
}

bool isSimple(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < simpleLimit && c != u'\r'; });
}

FoldedText fold(const QString& text)
{
    FoldedText result;
    result.folded.reserve(text.size());
    result.start.reserve(text.size() + 1);
    result.foldedStart.reserve(text.size() + 1);
    // Most record text is Latin script; a list page searches thousands of records per keystroke.
    if (isSimple(text)) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            result.start.append(i);
            result.foldedStart.append(result.folded.size());
            result.folded += foldedSimple(text.at(i).unicode());
        }
        result.start.append(text.size());
        result.foldedStart.append(result.folded.size());
        return result;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype previous = 0;
    finder.toStart();
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        result.start.append(previous);
        result.foldedStart.append(result.folded.size());
        if (next - previous == 1 && text.at(previous).unicode() < simpleLimit)
            result.folded += foldedSimple(text.at(previous).unicode());
        else
            result.folded += foldCluster(text.mid(previous, next - previous));
        previous = next;
    }
    result.start.append(text.size());
    result.foldedStart.append(result.folded.size());
    return result;
}

QString foldQuery(const QString& query)
{
    if (isSimple(query)) {
        QString folded;
        folded.reserve(query.size());
        for (const QChar c : query)
            folded += foldedSimple(c.unicode());
        return folded;
    }
    return fold(query).folded;
}

// The first match of `needle` (folded, not empty) whose bounds fall on cluster bounds, searching
// from cluster `from`: the clusters [first, last] it covers.
std::optional<std::pair<qsizetype, qsizetype>> findFrom(const FoldedText& haystack, const QString& needle,
                                                        qsizetype from)
{
    qsizetype offset = haystack.foldedStart.at(from);
    while (true) {
        const qsizetype found = haystack.folded.indexOf(needle, offset);
        if (found < 0)
            return std::nullopt;
        const qsizetype foundEnd = found + needle.size();
        // The first cluster beginning there that folds to something, so a match never starts with a
        // cluster that folded away to nothing; then the cluster whose folded form ends where it ends.
        const auto& bounds = haystack.foldedStart;
        auto first = std::lower_bound(bounds.begin() + from, bounds.end() - 1, found);
        while (first != bounds.end() - 1 && *first == found && *(first + 1) == found)
            ++first;
        if (first != bounds.end() - 1 && *first == found) {
            const auto end = std::lower_bound(first + 1, bounds.end(), foundEnd);
            if (end != bounds.end() && *end == foundEnd)
                return std::pair{qsizetype(first - bounds.begin()), qsizetype(end - bounds.begin()) - 1};
        }
        offset = found + 1;  // the match cut a cluster: look further on
    }
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

QStringList nonEmptyLines(const QString& text)
{
    QStringList lines;
    QString current;
    for (const QChar c : text) {
        if (isLineBreak(c)) {
            if (!current.isEmpty())
                lines.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        lines.append(current);
    return lines;
}

QString trimmed(QString text, const QString& characters)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && characters.contains(text.at(begin)))
        ++begin;
    while (end > begin && characters.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

constexpr qsizetype snippetWindow = 40;

}  // namespace

QList<QTextLayout::FormatRange> StyledText::formats(Appearance appearance) const
{
    QList<QTextLayout::FormatRange> result;
    for (const Span& span : spans) {
        QTextCharFormat format;
        if (span.role == Role::Match) {
            format.setForeground(Theme::Colors::accent.resolve(appearance));
            format.setFontWeight(QFont::Bold);
        } else {
            format.setForeground(Theme::Colors::textTertiary.resolve(appearance));
        }
        result.append({int(span.range.start), int(span.range.length), format});
    }
    return result;
}

SearchKey::SearchKey(const QString& text) : m_text(text)
{
    if (!isSimple(text))
        return;
    QString folded(text.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(folded.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if ((out[i] = singleFold(text.at(i).unicode())) == 0)
            return;
    }
    m_folded = std::move(folded);
}

namespace {

// Buffers shorter than this are scanned whole: their bits would cost more than the scan saves.
constexpr qsizetype tripleMinimum = 4096;

quint32 tripleBit(quint32 triple, int shift)
{
    return (triple * 0x9E3779B1u) >> shift;
}

}  // namespace

namespace {

// For each simple character, the Latin-1 byte it folds to alone, or 0 where it cannot go in a joined
// buffer: it folds to none or several units, to one beyond Latin-1, or it is CR (not simple). One
// look-up a character, on the pass that folds every record's texts when a page opens.
const std::array<char, simpleLimit>& joinedFolds()
{
    static const std::array<char, simpleLimit> table = [] {
        std::array<char, simpleLimit> bytes{};
        for (char16_t i = 0; i < simpleLimit; ++i) {
            const char16_t folded = singleFold(i);
            bytes[i] = i != u'\r' && folded != 0 && folded < 0x100 ? char(folded) : char(0);
        }
        return bytes;
    }();
    return table;
}

}  // namespace

SearchKeys::SearchKeys(const QList<QString>& texts)
{
    qsizetype size = 0;
    for (const QString& text : texts)
        size += text.size() + 1;
    m_joined.reserve(size);
    quint32 triple = 0;
    if (size >= tripleMinimum) {
        // About a bit for every two units, a power of two: text holds far fewer distinct runs than units.
        int bits = 12;
        while (bits < 20 && (qsizetype(1) << (bits + 1)) <= size)
            ++bits;
        m_triples = QList<quint64>(qsizetype(1) << (bits - 6), 0);
        m_tripleShift = 32 - bits;
    }
    const std::array<char, simpleLimit>& folds = joinedFolds();
    for (qsizetype index = 0; index < texts.size(); ++index) {
        const QString& text = texts.at(index);
        const qsizetype start = m_joined.size();
        m_joined.resize(start + text.size());
        char* out = m_joined.data() + start;
        const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
        bool latin = true;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = in[i];
            const char folded = c < simpleLimit ? folds[c] : char(0);
            if (folded == 0) {  // a 0 byte would read as the end of a text
                latin = false;
                break;
            }
            out[i] = folded;
        }
        if (!latin) {
            m_joined.resize(start);
            m_others.append({index, SearchKey(text)});
            continue;
        }
        if (!m_triples.isEmpty())
            for (qsizetype i = 0; i < text.size(); ++i) {
                triple = ((triple << 8) | quint8(out[i])) & 0xFFFFFF;
                const quint32 bit = tripleBit(triple, m_tripleShift);
                m_triples[bit >> 6] |= quint64(1) << (bit & 63);
            }
        m_joined.append('\0');
        triple = 0;  // a match never spans two texts
    }
}

QList<TextRange> SearchQuery::ranges(const QString& in) const
{
    QList<TextRange> result;
    if (text.isEmpty() || in.isEmpty())
        return result;
    // A query of combining marks alone folds to nothing and would match everywhere without moving on.
    const QString needle = foldQuery(text);
    if (needle.isEmpty())
        return result;
    const FoldedText haystack = fold(in);
    qsizetype position = 0;
    while (position < haystack.count()) {
        const auto found = findFrom(haystack, needle, position);
        if (!found)
            break;
        const auto [first, last] = *found;
        result.append({haystack.start.at(first), haystack.start.at(last + 1) - haystack.start.at(first)});
        position = last + 1;
    }
    return result;
}

bool SearchQuery::matches(const QString& in) const
{
    return matches(SearchKey(in));
}

bool SearchQuery::matches(const SearchKey& in) const
{
    return SearchMatcher(*this).matches(in);
}

// A query of combining marks alone folds to nothing: it matches nothing.
SearchMatcher::SearchMatcher(const SearchQuery& query) : m_needle(foldQuery(query.text))
{
    if (std::all_of(m_needle.cbegin(), m_needle.cend(), [](QChar c) { return c.unicode() - 1u < 0xFFu; }))
        m_latin = m_needle.toLatin1();
}

bool SearchKeys::mayHold(const QByteArray& latin) const
{
    if (m_triples.isEmpty() || latin.size() < 3)
        return true;
    quint32 triple = (quint32(quint8(latin.at(0))) << 8) | quint8(latin.at(1));
    for (qsizetype i = 2; i < latin.size(); ++i) {
        triple = ((triple << 8) | quint8(latin.at(i))) & 0xFFFFFF;
        const quint32 bit = tripleBit(triple, m_tripleShift);
        if (!(m_triples.at(bit >> 6) & (quint64(1) << (bit & 63))))
            return false;
    }
    return true;
}

bool SearchMatcher::matches(const SearchKeys& in) const
{
    if (!m_latin.isEmpty() && in.mayHold(m_latin) && findJoined(in.m_joined, m_latin))
        return true;
    return std::any_of(in.m_others.cbegin(), in.m_others.cend(),
                       [this](const auto& other) { return matches(other.second); });
}

SearchMatcher::Since SearchMatcher::since(const SearchMatcher& earlier) const
{
    if (m_latin.isEmpty() || earlier.m_latin.isEmpty())
        return Since::Unrelated;
    if (m_latin == earlier.m_latin)
        return Since::Same;
    if (m_latin.contains(earlier.m_latin))
        return Since::Narrower;
    if (earlier.m_latin.contains(m_latin))
        return Since::Wider;
    return Since::Unrelated;
}

std::optional<qsizetype> SearchMatcher::firstMatch(const SearchKeys& in) const
{
    std::optional<qsizetype> first;
    if (!m_latin.isEmpty() && in.mayHold(m_latin)) {
        // Texts are joined in order and no match spans a 0 byte: the first occurrence is in the first text.
        if (const char* found = findJoined(in.m_joined, m_latin)) {
            // The texts ended before it, and the index among all given of the joined text it is in:
            // the joined ones are those not kept apart, in order.
            qsizetype joined = std::count(in.m_joined.constData(), found, '\0');
            qsizetype index = 0;
            for (const auto& other : in.m_others) {
                if (other.first > index + joined)
                    break;
                ++index;
            }
            first = index + joined;
        }
    }
    for (const auto& [index, key] : in.m_others) {
        if (first && index > *first)
            break;
        if (matches(key))
            return index;
    }
    return first;
}

bool SearchMatcher::matches(const SearchKey& in) const
{
    if (m_needle.isEmpty() || in.m_text.isEmpty())
        return false;
    // Simple text that folds one unit per character has a cluster bound at every position, so any
    // occurrence is a match; this is the common case when a page filters every record.
    if (!in.m_folded.isEmpty())
        return in.m_folded.contains(m_needle);
    return findFrom(fold(in.m_text), m_needle, 0).has_value();
}

std::optional<QString> SearchQuery::snippet(const QString& of) const
{
    const QString joined = nonEmptyLines(of).join(u' ');
    if (text.isEmpty() || joined.isEmpty())
        return std::nullopt;
    const QString needle = foldQuery(text);
    if (needle.isEmpty())
        return std::nullopt;
    const FoldedText clusters = fold(joined);
    const auto found = findFrom(clusters, needle, 0);
    if (!found)
        return std::nullopt;
    const qsizetype before = found->first;  // characters before the match
    if (before <= snippetWindow)
        return joined;
    qsizetype startCluster = before - snippetWindow;
    for (qsizetype i = before - snippetWindow; i < before; ++i) {
        if (clusters.start.at(i + 1) - clusters.start.at(i) == 1 && joined.at(clusters.start.at(i)) == u' ') {
            startCluster = i + 1;
            break;
        }
    }
    return QString(QChar(0x2026)) + joined.mid(clusters.start.at(startCluster));
}

StyledText SearchQuery::highlighted(const QString& text) const
{
    StyledText result{text, {}};
    for (const TextRange& range : ranges(text))
        result.spans.append({range, StyledText::Role::Match});
    return result;
}

std::optional<QString> SearchHit::label(Field field)
{
    switch (field) {
    case Field::Title:
    case Field::Text:
        return std::nullopt;
    case Field::Thoughts: return u"My thoughts"_s;
    case Field::Description: return u"Description"_s;
    case Field::Transcript: return u"Transcript"_s;
    case Field::Chapter: return u"Chapter"_s;
    case Field::Summary: return u"Summary"_s;
    case Field::Todo: return u"To-do"_s;
    }
    return std::nullopt;
}

std::optional<StyledText> SearchHit::preview(const SearchQuery& query) const
{
    if (!snippet)
        return std::nullopt;
    StyledText body = query.highlighted(*snippet);
    const std::optional<QString> fieldLabel = label(field);
    if (!fieldLabel)
        return body;
    QString prefix = *fieldLabel;
    if (time)
        prefix += u' ' + ClockText::format(*time);
    prefix += u"  "_s;
    StyledText result{prefix + body.text, {{{0, prefix.size()}, StyledText::Role::Prefix}}};
    for (StyledText::Span span : body.spans) {
        span.range.start += prefix.size();
        result.spans.append(span);
    }
    return result;
}

std::optional<SearchHit> SearchHit::first(const QList<std::pair<Field, std::optional<QString>>>& in,
                                          const SearchQuery& query)
{
    QList<Candidate> candidates;
    candidates.reserve(in.size());
    for (const auto& [field, text] : in)
        candidates.append({field, text, std::nullopt});
    return first(candidates, query);
}

std::optional<SearchHit> SearchHit::first(const QList<Candidate>& in, const SearchQuery& query)
{
    if (query.text.isEmpty())
        return std::nullopt;
    for (const Candidate& candidate : in) {
        if (!candidate.text || !query.matches(*candidate.text))
            continue;
        if (candidate.field == Field::Title)
            return SearchHit{candidate.field, std::nullopt, std::nullopt};
        return SearchHit{candidate.field, query.snippet(search_detail::plain(*candidate.text, candidate.field)),
                         candidate.time};
    }
    return std::nullopt;
}

namespace search_detail {

QString plain(const QString& text, SearchHit::Field field)
{
    if (field != SearchHit::Field::Summary)
        return text;
    QStringList kept;
    for (const QString& line : nonEmptyLines(text)) {
        const QString bare = trimmed(trimmed(line, u" \t"_s), u"#-* "_s);
        if (!bare.isEmpty())
            kept.append(bare);
    }
    return kept.join(u" \u00B7 "_s).remove(u"**"_s);
}

}  // namespace search_detail

}  // namespace corvane
