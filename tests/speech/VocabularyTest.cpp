/*
 * Checks the two uses of the dictation dictionary: correcting misheard words in a text, and
 * building the prompt section that tells a model how to spell names. Tests publish a list of
 * entries and then call static functions that read it, so the list is state shared by the process.
 * An entry with a misheard form is a correction; one without is a plain term, which matters only
 * to the prompt.
 */
#include "VocabularyTestAccess.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// All corrections made here share one id and date. The chained cases publish two of them and both
// take effect, so entries must not be told apart by id.
DictionaryEntry correction(const QString& from, const QString& word)
{
    return {u"00000000-0000-0000-0000-000000000001"_s, QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC), from,
            word};
}

// `nullopt` is what makes an entry a plain term. A misheard form that is present but empty is
// still a correction, as a prompt case below shows.
DictionaryEntry plain(const QString& word)
{
    return {u"00000000-0000-0000-0000-000000000002"_s, QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC),
            std::nullopt, word};
}

class VocabularyTest : public ::testing::Test {
protected:
    // Empties the shared list so that the entries of the last case do not leak into other tests.
    ~VocabularyTest() override { VocabularyTestAccess::publish({}); }
};

TEST_F(VocabularyTest, CorrectsWholeWordsCaseInsensitivelyAndLiterally)
{
    // A match may not touch a letter or digit, accented ones included, but an underscore is a
    // boundary, unlike with `\b` in a regular expression. Both sides of a correction are literal
    // text: `c++` matches although it ends in signs, and `$1` or a backslash in the replacement is
    // copied as it is. Corrections run in list order over the result so far: Zorro becomes Zoho,
    // then Zoho Corp; with the list reversed it stops at Zoho.
    const struct {
        const char* name;
        QList<DictionaryEntry> entries;
        QString input;
        QString expected;
    } cases[] = {
        {"as stored", {correction(u"Zorro"_s, u"Zoho"_s)}, u"I use Zorro daily"_s, u"I use Zoho daily"_s},
        {"lower case", {correction(u"Zorro"_s, u"Zoho"_s)}, u"zorro"_s, u"Zoho"_s},
        {"capitals", {correction(u"Zorro"_s, u"Zoho"_s)}, u"ZORRO and zOrRo"_s, u"Zoho and Zoho"_s},
        {"possessive keeps apostrophe", {correction(u"Zorro"_s, u"Zoho"_s)}, u"Zorro's plan"_s, u"Zoho's plan"_s},
        {"inside a longer word", {correction(u"Zorro"_s, u"Zoho"_s)}, u"Zorros aZorro Zorro2 2Zorro"_s,
         u"Zorros aZorro Zorro2 2Zorro"_s},
        {"accented letter is a letter", {correction(u"Zorro"_s, u"Zoho"_s)}, u"éZorro Zorroé"_s,
         u"éZorro Zorroé"_s},
        {"punctuation, underscore and edges are boundaries", {correction(u"Zorro"_s, u"Zoho"_s)},
         u"Zorro,_Zorro_ (Zorro)."_s, u"Zoho,_Zoho_ (Zoho)."_s},
        {"emoji is a boundary", {correction(u"Zorro"_s, u"Zoho"_s)}, u"\U0001F600Zorro\U0001F600"_s,
         u"\U0001F600Zoho\U0001F600"_s},
        {"plus sign literal", {correction(u"c++"_s, u"C plus plus"_s)}, u"I like c++ and cpp"_s,
         u"I like C plus plus and cpp"_s},
        {"dot literal", {correction(u"a.b"_s, u"X"_s)}, u"a.b axb"_s, u"X axb"_s},
        {"brackets literal", {correction(u"[ok]"_s, u"fine"_s)}, u"[ok] o k"_s, u"fine o k"_s},
        {"dollar digit in word", {correction(u"cost"_s, u"$1 each"_s)}, u"the cost"_s, u"the $1 each"_s},
        {"backslash in word", {correction(u"slash"_s, u"a\\1b\\"_s)}, u"slash!"_s, u"a\\1b\\!"_s},
        {"chained in order", {correction(u"Zorro"_s, u"Zoho"_s), correction(u"Zoho"_s, u"Zoho Corp"_s)},
         u"Zorro"_s, u"Zoho Corp"_s},
        {"not chained backwards", {correction(u"Zoho"_s, u"Zoho Corp"_s), correction(u"Zorro"_s, u"Zoho"_s)},
         u"Zorro"_s, u"Zoho"_s},
        {"several words need the same spacing", {correction(u"new york"_s, u"New York"_s)},
         u"new york, new  york"_s, u"New York, new  york"_s},
        {"empty misheard form ignored", {correction(QString(), u"X"_s)}, u"a b"_s, u"a b"_s},
        {"plain word changes nothing", {plain(u"Zoho"_s)}, u"zoho"_s, u"zoho"_s},
        {"empty dictionary", {}, u"Zorro stays"_s, u"Zorro stays"_s},
    };
    for (const auto& [name, entries, input, expected] : cases) {
        SCOPED_TRACE(name);
        // Publishing replaces the whole list, so no case sees the entries of the one before.
        VocabularyTestAccess::publish(entries);
        EXPECT_EQ(Vocabulary::apply(input), expected);
    }
}

TEST_F(VocabularyTest, PromptSectionIsByteExact)
{
    const QByteArray builtInSentence =
        "Escreva certo estes nomes e termos: Zoho, Tessel, Corvane, Notetaker, Voxtral, Groq, Mistral.";
    // Starts with a space because it follows the terms sentence directly. It appears only when
    // there is at least one correction.
    const QByteArray pairsLead =
        " Quando a transcri\xc3\xa7\xc3\xa3o trouxer o da esquerda (ou algo que soe igual), escreva o da direita: ";
    // The UTF-8 bytes of U+2192, since the section is compared as bytes.
    const QByteArray arrow = "\xe2\x86\x92";
    // Repeats are dropped by exact spelling: `Groq` is already built in and the second
    // `Kubernetes` goes, but `groq` stays. Words from corrections are not added to the terms: with
    // a→b, Zed and c→d, only Zed joins the first sentence, while b and d appear in their pairs.
    const struct {
        const char* name;
        QList<DictionaryEntry> entries;
        QByteArray expected;
    } cases[] = {
        {"empty dictionary", {}, builtInSentence},
        {"one correction", {correction(u"Zorro"_s, u"Zoho"_s)},
         builtInSentence + pairsLead + "\"Zorro\" " + arrow + " \"Zoho\"."},
        {"plain words after the built-in terms, repeats dropped",
         {plain(u"Groq"_s), plain(u"Kubernetes"_s), plain(u"groq"_s), plain(u"Kubernetes"_s)},
         "Escreva certo estes nomes e termos: Zoho, Tessel, Corvane, Notetaker, Voxtral, Groq, Mistral, "
         "Kubernetes, groq."},
        {"empty misheard form listed as a pair, not a term", {correction(QString(), u"Tessel"_s)},
         builtInSentence + pairsLead + "\"\" " + arrow + " \"Tessel\"."},
        {"pairs joined in order",
         {correction(u"a"_s, u"b"_s), plain(u"Zed"_s), correction(u"c"_s, u"d"_s)},
         "Escreva certo estes nomes e termos: Zoho, Tessel, Corvane, Notetaker, Voxtral, Groq, Mistral, Zed."
             + pairsLead + "\"a\" " + arrow + " \"b\"; \"c\" " + arrow + " \"d\"."},
    };
    for (const auto& [name, entries, expected] : cases) {
        SCOPED_TRACE(name);
        VocabularyTestAccess::publish(entries);
        EXPECT_EQ(Vocabulary::promptSection().toUtf8(), expected);
    }
}

}  // namespace
}  // namespace corvane
