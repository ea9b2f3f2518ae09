/*
 * Keeps one process-wide copy of the dictionary behind a lock and serves two readers from it.
 * apply() rewrites misheard forms in a transcript, and promptSection() words the same entries as
 * instructions for the language model. Both work on a snapshot, so a publish() during a run
 * affects only later calls.
 */
#include "speech/Vocabulary.h"

#include "foundation/Locked.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The local static is built on first use, which C++ makes safe even when several threads arrive
// together.
Locked<QList<DictionaryEntry>>& published()
{
    static Locked<QList<DictionaryEntry>> entries;
    return entries;
}

// The word is data: it is inserted as it stands, never read as a replacement template.
QString replaceLiterally(const QString& text, const QRegularExpression& pattern, const QString& word)
{
    QString result;
    qsizetype copiedUpTo = 0;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // Copies the gap before the match, then the word. In "use zoo now" a match on "zoo" spans
        // 4 to 7: "use " is copied, the word added, and " now" follows after the loop.
        result += QStringView(text).mid(copiedUpTo, match.capturedStart() - copiedUpTo);
        result += word;
        copiedUpTo = match.capturedEnd();
    }
    // Callers pass patterns that match at least one character, so a match ends past 0 and 0 means
    // there was none.
    if (copiedUpTo == 0)
        return text;
    result += QStringView(text).mid(copiedUpTo);
    return result;
}

}  // namespace

const QStringList& Vocabulary::builtIn()
{
    static const QStringList terms{u"Zoho"_s,      u"Tessel"_s, u"Corvane"_s, u"Notetaker"_s,
                                   u"Voxtral"_s, u"Groq"_s,   u"Mistral"_s};
    return terms;
}

void Vocabulary::publish(QList<DictionaryEntry> entries)
{
    published().set(std::move(entries));
}

QList<DictionaryEntry> Vocabulary::snapshot()
{
    return published().get();  // the lock is held only for the copy
}

QString Vocabulary::apply(const QString& text)
{
    const QList<DictionaryEntry> entries = snapshot();
    QString current = text;
    for (const DictionaryEntry& entry : entries) {
        if (!entry.from || entry.from->isEmpty())
            continue;
        // Neither preceded nor followed by a letter or number: "Zorro's" matches, "Zorros" does not.
        const QRegularExpression pattern(u"(?<![\\p{L}\\p{N}])"_s + QRegularExpression::escape(*entry.from)
                                             + u"(?![\\p{L}\\p{N}])"_s,
                                         QRegularExpression::CaseInsensitiveOption);
        if (!pattern.isValid())
            continue;
        // Each entry works on the result of those before it: with a→b followed by b→c, "a" ends as
        // "c".
        current = replaceLiterally(current, pattern, entry.word);
    }
    return current;
}

QString Vocabulary::promptSection()
{
    const QList<DictionaryEntry> entries = snapshot();
    QStringList terms = builtIn();
    QStringList pairs;
    for (const DictionaryEntry& entry : entries) {
        if (entry.from) {
            pairs << u"\""_s + *entry.from + u"\" \u2192 \""_s + entry.word + u"\""_s;
        } else if (!terms.contains(entry.word)) {
            // The comparison is case-sensitive, so "zoho" would be listed beside the built-in
            // "Zoho".
            terms << entry.word;
        }
    }
    QString section = u"Escreva certo estes nomes e termos: "_s + terms.join(u", "_s) + u"."_s;
    if (!pairs.isEmpty()) {
        section += u" Quando a transcrição trouxer o da esquerda (ou algo que soe igual), escreva o da direita: "_s
                   + pairs.join(u"; "_s) + u"."_s;
    }
    return section;
}

}  // namespace corvane
