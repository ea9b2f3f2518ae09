/*
 * Pins down how content search finds, marks and summarises matches. It starts with the ranges a
 * SearchQuery finds, goes on to the highlighted text and the snippet made from them, then to
 * SearchHit, which picks the field to show and builds its preview line. The last tests cover the
 * precomputed keys and the matcher, mostly by comparing them with the plain query instead of with
 * written results, so both ways must change together. Positions count UTF-16 units, but a match
 * covers whole characters as a reader sees them.
 */
#include "ui/ContentSearch.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace Qt::StringLiterals;

using Field = SearchHit::Field;

namespace {

// Returns the matched pieces in the spelling of the text, not of the query, which makes case and
// accents in the expectation visible.
QStringList matchedTexts(const QString& query, const QString& text)
{
    QStringList found;
    for (const TextRange& range : SearchQuery{query}.ranges(text))
        found.append(text.mid(range.start, range.length));
    return found;
}

}  // namespace

// Folding works both ways: "é" as a query also finds each plain "e", hence four matches in "resume
// résumé". Matches don't overlap; the search goes on behind the last one, so "aa" is found once in
// "aaa" and twice in "aaaa". An empty query matches nothing.
TEST(SearchQuery, RangesIgnoreCaseAndDiacriticsAndCoverWholeCharacters)
{
    const QString decomposed = u"Cafe\u0301 noir"_s;  // é as e + combining acute
    // Thumb and skin tone take two UTF-16 units each, so "bob" starts at 4 and its two letters b
    // are at 4 and 6.
    const QString thumbs = u"\U0001F44D\U0001F3FDbob"_s;
    const struct {
        QString query;
        QString text;
        QList<TextRange> ranges;
    } cases[] = {
        {u"cafe"_s, u"Café"_s, {{0, 4}}},
        {u"cafe"_s, u"CAFÉ"_s, {{0, 4}}},
        {u"cafe"_s, decomposed, {{0, 5}}},  // the combining mark belongs to the match
        {u"CAFÉ"_s, u"a cafe"_s, {{2, 4}}},
        {u"é"_s, u"resume résumé"_s, {{1, 1}, {5, 1}, {8, 1}, {12, 1}}},
        {u"aa"_s, u"aaa"_s, {{0, 2}}},
        {u"aa"_s, u"aaaa"_s, {{0, 2}, {2, 2}}},
        {u"b"_s, thumbs, {{4, 1}, {6, 1}}},  // the emoji with its skin tone is one character
        {u"e"_s, u"e\u0301"_s, {{0, 2}}},
        {u"x"_s, u"abc"_s, {}},
        {u""_s, u"abc"_s, {}},
        {u"a"_s, u""_s, {}},
        // Marks alone fold to nothing: they match nothing, and the search ends.
        {u"\u0301"_s, u"café"_s, {}},
        {u"\u0301\u0308"_s, u"e\u0301 o\u0308"_s, {}},
    };
    for (const auto& [query, text, ranges] : cases) {
        SCOPED_TRACE((query + u" in "_s + text).toStdString());
        EXPECT_EQ(SearchQuery{query}.ranges(text), ranges);
    }
}

TEST(SearchQuery, HighlightCoversExactlyTheAccentedCharacter)
{
    EXPECT_EQ(matchedTexts(u"cafe"_s, u"Un café, un CAFÉ."_s), (QStringList{u"café"_s, u"CAFÉ"_s}));
    // Here "é" is a single code unit, so the span is one long and leaves x and y alone. Written as
    // e with a combining mark it would be two long.
    const StyledText styled = SearchQuery{u"e"_s}.highlighted(u"x\u00E9y"_s);
    ASSERT_EQ(styled.spans.size(), 1);
    EXPECT_EQ(styled.spans.first().range, (TextRange{1, 1}));
    EXPECT_EQ(styled.text, u"x\u00E9y"_s);
}

// Highlighting only adds spans: the text must come back unchanged even when nothing matches, and
// then without spans.
TEST(SearchQuery, HighlightedKeepsTheTextAndMarksEveryMatch)
{
    const struct {
        QString query;
        QString text;
        int spans;
    } cases[] = {
        {u"aa"_s, u"aaa"_s, 1},
        {u"aa"_s, u"aaaa"_s, 2},
        {u"to"_s, u"to do, to see, to go"_s, 3},
        {u"zz"_s, u"nothing here"_s, 0},
    };
    for (const auto& [query, text, spans] : cases) {
        SCOPED_TRACE(text.toStdString());
        const StyledText styled = SearchQuery{query}.highlighted(text);
        EXPECT_EQ(styled.text, text);
        EXPECT_EQ(styled.spans.size(), spans);
        for (const StyledText::Span& span : styled.spans)
            EXPECT_EQ(span.role, StyledText::Role::Match);
    }
    // A span carries just a role; colour and weight come in when it is turned into formats for an
    // appearance. "aaa" holds one match of "aa", hence one format.
    const auto formats = SearchQuery{u"aa"_s}.highlighted(u"aaa"_s).formats(Appearance::Dark);
    ASSERT_EQ(formats.size(), 1);
    EXPECT_EQ(formats.first().format.foreground().color(), QColor(0x29, 0x97, 0xFF));
    EXPECT_EQ(formats.first().format.fontWeight(), QFont::Bold);
}

// A snippet keeps at most 40 characters before the match and puts an ellipsis where it cut. With
// the match at 40 nothing is cut; at 41 one character goes. Characters are counted as seen, so an
// emoji with its skin tone, four UTF-16 units, uses up one of the 40.
TEST(SearchQuery, SnippetJoinsLinesAndCutsFortyCharactersBeforeTheMatch)
{
    const QString ellipsis = u"\u2026"_s;
    const QString forty(40, u'x');
    const QString fifty(50, u'y');
    // The match is at 50, so the window opens at 10. The first space in it is at 14, and the cut
    // moves behind it to 15, so the snippet starts with a whole word.
    const QString words = u"word word word word word word word word word word "_s;  // 50 characters
    // 20 + 1 + 24 gives 45 characters, so the window opens at 5. The tab at 20 lies inside it but
    // doesn't move the cut, as a space would.
    const QString tabbed = QString(20, u'a') + u'\t' + QString(24, u'a');
    const struct {
        QString name;
        QString query;
        QString text;
        // No value means that the query isn't in the text. A run of line breaks becomes one space,
        // but spaces already there stay, which is why "alpha\n\n beta" ends up with two.
        std::optional<QString> snippet;
    } cases[] = {
        {u"match at 40"_s, u"match"_s, forty + u"match end"_s, forty + u"match end"_s},
        {u"match at 41"_s, u"match"_s, forty + u"xmatch"_s, ellipsis + forty + u"match"_s},
        {u"no space"_s, u"target"_s, fifty + u"target rest"_s, ellipsis + QString(40, u'y') + u"target rest"_s},
        {u"first space in the window"_s, u"target"_s, words + u"target tail"_s, ellipsis + words.mid(15) + u"target tail"_s},
        {u"a tab is no cut point"_s, u"match"_s, tabbed + u"match"_s, ellipsis + tabbed.mid(5) + u"match"_s},
        {u"lines joined"_s, u"beta"_s, u"alpha\n\n beta"_s, u"alpha  beta"_s},
        {u"every line break"_s, u"four"_s, u"one\r\ntwo\u2028three\u0085four\u2029"_s + QChar(0x0B) + QChar(0x0C) + u"five"_s,
         u"one two three four five"_s},
        {u"tabs and spaces stay"_s, u"b"_s, u"a\t b "_s, u"a\t b "_s},
        {u"emoji counts as one"_s, u"match"_s, u"\U0001F44D\U0001F3FD"_s + QString(39, u'x') + u"match"_s,
         u"\U0001F44D\U0001F3FD"_s + QString(39, u'x') + u"match"_s},
        {u"combining sequence counts as one"_s, u"match"_s, u"e\u0301"_s + QString(39, u'x') + u"match"_s,
         u"e\u0301"_s + QString(39, u'x') + u"match"_s},
        {u"one more cuts"_s, u"match"_s, u"e\u0301"_s + QString(40, u'x') + u"match"_s,
         ellipsis + QString(40, u'x') + u"match"_s},
        {u"no match"_s, u"zzz"_s, u"abc"_s, std::nullopt},
        {u"marks alone"_s, u"\u0301"_s, u"cafe\u0301"_s, std::nullopt},
    };
    for (const auto& [name, query, text, snippet] : cases) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(SearchQuery{query}.snippet(text), snippet);
    }
}

// Fields are tried in the order given and the first match wins, even if a later one matches too. A
// field without text is passed over, and the same field may occur twice. A title hit has no
// snippet; a text hit has one with its lines joined.
TEST(SearchHit, FirstTakesTheFirstMatchingFieldInOrder)
{
    const SearchQuery cafe{u"cafe"_s};
    EXPECT_EQ(SearchHit::first({{Field::Title, u"Café notes"_s}, {Field::Text, u"a café"_s}}, cafe),
              (SearchHit{Field::Title, std::nullopt, std::nullopt}));
    EXPECT_EQ(SearchHit::first({{Field::Title, std::nullopt}, {Field::Title, u"Other"_s}, {Field::Text, u"Hello\ncafé"_s}},
                               cafe),
              (SearchHit{Field::Text, u"Hello café"_s, std::nullopt}));
    EXPECT_EQ(SearchHit::first({{Field::Title, u"Other"_s}}, cafe), std::nullopt);
    // A query that is empty gives no hit at all, not a hit on the first field.
    EXPECT_EQ(SearchHit::first({{Field::Text, u"café"_s}}, SearchQuery{}), std::nullopt);

    const QString summary = u"## Decisions\n\n- Ship on **Friday**\n- Budget: 4k"_s;
    EXPECT_EQ(SearchHit::first({{Field::Summary, summary}}, SearchQuery{u"friday"_s}),
              (SearchHit{Field::Summary, u"Decisions \u00B7 Ship on Friday \u00B7 Budget: 4k"_s, std::nullopt}));
    // The match is decided on the raw text, the snippet cut from the flattened one.
    const auto marks = SearchHit::first({{Field::Summary, summary}}, SearchQuery{u"**"_s});
    // The asterisks are in the raw summary, so there is a hit, but flattening removes them and
    // leaves no place to cut a snippet from. Such a hit has no preview either. The assertion
    // guards the two accesses below.
    ASSERT_TRUE(marks.has_value());
    EXPECT_EQ(marks->snippet, std::nullopt);
    EXPECT_EQ(marks->preview(SearchQuery{u"**"_s}), std::nullopt);
}

// Markup in a text or a to-do is the user's own and stays as it is. In a summary, heading marks,
// bullets and bold marks go, and the lines are joined with a middle dot.
TEST(SearchHit, PlainFlattensOnlySummaries)
{
    const QString marked = u"# Title\n- item **bold**\n"_s;
    EXPECT_EQ(search_detail::plain(marked, Field::Text), marked);
    EXPECT_EQ(search_detail::plain(marked, Field::Todo), marked);
    // Rules, a bare heading mark and an empty bullet leave nothing behind, not even a separator
    // between them.
    EXPECT_EQ(search_detail::plain(u"---\n***\n\n###\n - \t"_s, Field::Summary), QString());
    // Blanks at both ends of a line are trimmed and the bullet goes, but the number in "1. two"
    // stays.
    EXPECT_EQ(search_detail::plain(u"\t**Key** points  \n* one\n1. two"_s, Field::Summary),
              u"Key points \u00B7 one \u00B7 1. two"_s);
}

// The prefix is label, time if there is one, and two spaces: "Transcript 1:05  " is 10 + 1 + 4 + 2
// = 17 long, with 65.4 s truncated to 1:05. A title has no preview, and a text has no prefix even
// when its hit carries a time.
TEST(SearchHit, PreviewPrefixesLabelAndTime)
{
    const struct {
        SearchHit hit;
        QString query;
        std::optional<QString> text;
        qsizetype prefixLength;
    } cases[] = {
        {{Field::Title, std::nullopt, std::nullopt}, u"x"_s, std::nullopt, 0},
        {{Field::Text, u"Hello café"_s, 12.0}, u"hello"_s, u"Hello café"_s, 0},
        {{Field::Transcript, u"\u2026and then we agreed on the budget"_s, 65.4}, u"budget"_s,
         u"Transcript 1:05  \u2026and then we agreed on the budget"_s, 17},
        {{Field::Chapter, u"Pricing"_s, 750.0}, u"pric"_s, u"Chapter 12:30  Pricing"_s, 15},
        {{Field::Summary, u"Decisions \u00B7 Ship on Friday"_s, std::nullopt}, u"ship"_s,
         u"Summary  Decisions \u00B7 Ship on Friday"_s, 9},
        {{Field::Todo, u"Call Ana"_s, std::nullopt}, u"ana"_s, u"To-do  Call Ana"_s, 7},
    };
    for (const auto& [hit, query, text, prefixLength] : cases) {
        SCOPED_TRACE(query.toStdString());
        const auto preview = hit.preview(SearchQuery{query});
        // Both must have a value or both none; after this and the check below, reading *text is
        // valid.
        ASSERT_EQ(preview.has_value(), text.has_value());
        if (!preview)
            continue;
        EXPECT_EQ(preview->text, *text);
        // The search for the expected place starts behind the prefix, so a query that also occurs
        // in the label would not be taken for the match. Ignoring case is enough here, since the
        // queries in the table have no accents to fold.
        const qsizetype matchStart = preview->text.indexOf(query, prefixLength, Qt::CaseInsensitive);
        QList<StyledText::Span> expected;
        if (prefixLength > 0)
            expected.append({{0, prefixLength}, StyledText::Role::Prefix});
        expected.append({{matchStart, query.size()}, StyledText::Role::Match});
        EXPECT_EQ(preview->spans, expected);
    }
}

// Latin text takes a quicker way through the folding, also when folded ahead as a key; it must find
// exactly what the general way (taken by any text holding a character beyond it, here a clef after a
// space) finds.
TEST(SearchQuery, PlainLatinTextMatchesAsTheGeneralFoldingDoes)
{
    // One character outside Latin is enough to send the whole text the general way. It is appended
    // at the end, so the positions of matches before it stay the same and the ranges can be
    // compared directly.
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    const struct {
        const char* text;
        const char* query;
    } cases[] = {
        {"Orçamento da REUNIÃO", "reuniao"}, {"Straße", "strasse"},       {"Straße", "straße"},
        {"naïve café", "CAFE"},              {"soft\u00ADhyphen", "softhy"}, {"line\r\nbreak", "e\r"},
        {"Ǆemal", "ǆe"},                     {"ﬁsh", "fi"},                {"tea time", "tea"},
        {"no match here", "xyz"},
    };
    for (const auto& [text, query] : cases) {
        SCOPED_TRACE(text);
        const SearchQuery search{QString::fromUtf8(query)};
        const QString latin = QString::fromUtf8(text);
        const QString general = latin + u' ' + clef;
        EXPECT_EQ(search.matches(latin), search.matches(general));
        EXPECT_EQ(search.matches(SearchKey(latin)), search.matches(latin));
        EXPECT_EQ(search.matches(SearchKey(general)), search.matches(general));
        // Ranges refer to the original text, not the folded one. In "Straße" the two differ in
        // length, since ß folds to two letters, so a slip in mapping back would show here.
        EXPECT_EQ(search.ranges(latin), search.ranges(general));
        // Whether something matches and where it matches must agree, also for the queries that
        // find nothing.
        EXPECT_EQ(search.matches(latin), !search.ranges(latin).isEmpty());
    }
}

// A record's texts joined into one key: the first text that matches, by the same rule as each text
// alone, never a match across two texts; texts the joining cannot hold (ß folding to two letters, a
// soft hyphen to none, a clef beyond Latin) keep their place in the order.
// The keys of several texts answer a query as the texts do one by one: the first that matches, if any.
static void expectEachTextAlone(const QList<QString>& texts, const SearchKeys& keys,
                                std::initializer_list<const char*> typed)
{
    for (const char* one : typed) {
        const SearchQuery query{QString::fromUtf8(one)};
        SCOPED_TRACE(one);
        // The reference answer: the index of the first text that the plain query matches, or no
        // value. The loop ends at the first one found.
        std::optional<qsizetype> expected;
        for (qsizetype i = 0; i < texts.size() && !expected; ++i)
            if (query.matches(texts.at(i)))
                expected = i;
        EXPECT_EQ(SearchMatcher(query).firstMatch(keys), expected);
        EXPECT_EQ(SearchMatcher(query).matches(keys), expected.has_value());
    }
}

TEST(SearchKeys, FirstMatchIsTheFirstTextThatMatchesAlone)
{
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    // The null string at index 1 has to keep its place, or the indexes after it would all be one
    // too low.
    const QList<QString> texts{u"Orçamento"_s, QString(), u"Straße"_s, u"soft\u00ADhyphen"_s, u"tea time"_s,
                               u"naïve "_s + clef, u"abc"_s, u"def"_s};
    const SearchKeys keys(texts);
    // "stras" ends in the middle of the two letters that ß folds to. "cd" occurs only where "abc"
    // and "def" would touch, so no text may be reported for it.
    expectEachTextAlone(texts, keys, {"orcamento", "strasse", "stras", "softhy", "time", "NAIVE", "e", "cd", "abc",
                                      "zzz", "\u00AD"});
    EXPECT_FALSE(SearchMatcher(SearchQuery{u"cd"_s}).matches(SearchKeys({u"abc"_s, u"def"_s})));
    // An empty query matches no text, as with SearchQuery itself.
    EXPECT_FALSE(SearchMatcher(SearchQuery{}).matches(keys));
}

// Long texts skip the scan for queries they cannot hold: the answers stay those of each text alone,
// wherever the match lies, and still never across two texts.
TEST(SearchKeys, LongTextsAnswerAsEachTextAlone)
{
    // Repeats one sentence until the text has at least 6000 UTF-16 units, which makes the second
    // text by far the longest.
    QString filler;
    while (filler.size() < 6000)
        filler += u"Então, sobre a revisão do orçamento da segunda fase. "_s;
    const QList<QString> texts{u"Reunião 12 com o cliente"_s, filler + u"Por último, o Zanzibar"_s, u"fica para depois"_s};
    // "zanzibar" sits at the very end of the long text. "zanzibarf" and "zibar fica" would need
    // the start of the next text as well, so they must find nothing. "reuniao 13" and "orcamento
    // da terceira" begin like something present but differ at the end.
    expectEachTextAlone(texts, SearchKeys(texts),
                        {"zanzibar", "ZANZ", "último, o", "zanzibarf", "zibar fica", "reuniao 12", "reuniao 13",
                         "orcamento da segunda", "orcamento da terceira", "ze", "fica para", "xq"});
}

// What an earlier query's answer says of a later one: only where the folded queries hold each other.
TEST(SearchMatcher, SinceTellsATypedOnFromAShortenedQuery)
{
    using Since = SearchMatcher::Since;
    // Narrower means that the later query contains the earlier one, so it can match only texts the
    // earlier one matched; Wider is the reverse. "REUNIÃO" and "reuniao" are the same once folded.
    // After an empty query the answer is Unrelated, as that one matched nothing to narrow down.
    // The pair with Ω is Unrelated too, although one contains the other.
    const struct {
        const char* earlier;
        const char* later;
        Since since;
    } cases[] = {
        {"reun", "reuniã", Since::Narrower}, {"Reunião 12", "reuniao 1", Since::Wider},
        {"REUNIÃO", "reuniao", Since::Same},  {"abc", "xbc", Since::Unrelated},
        {"", "a", Since::Unrelated},          {"Ωmega", "Ωmegas", Since::Unrelated},
    };
    for (const auto& [earlier, later, since] : cases) {
        SCOPED_TRACE(later);
        // The later query is asked and the earlier one is the argument; swapping them would turn
        // Narrower into Wider.
        EXPECT_EQ(SearchMatcher(SearchQuery{QString::fromUtf8(later)})
                      .since(SearchMatcher(SearchQuery{QString::fromUtf8(earlier)})),
                  since);
    }
}
