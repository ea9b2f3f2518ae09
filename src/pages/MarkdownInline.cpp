/*
 * Reads a small part of Markdown in two steps. blocks() cuts a text into headings, bullets and
 * paragraphs, one per line, and inlineRuns() turns a line into runs of uniform style. The inline
 * reader walks from left to right, looks ahead for the closing mark and reads the inside again
 * with the style added, so styles nest. A mark without a partner stays as plain text, so no input
 * is refused.
 */
#include "pages/MarkdownText.h"

namespace corvane::markdown {

namespace {

bool isPunctuation(QChar c)
{
    // Both tests are needed: "+", "$" and "<" are symbols in Unicode, not punctuation.
    return c.unicode() < 128 && (c.isPunct() || c.isSymbol());
}

bool isHorizontalSpace(QChar c)
{
    // Takes in the no-break space too, but no line breaks.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Reads one line's inline marks into runs of one style each.
class InlineReader {
public:
    QList<Run> runs;

    // Reads the range from `from` up to, not including, `to`. In "a **b** c" the mark at 2 closes
    // at 5, so the inside is read from 4 to 5 as strong and reading goes on at 7, giving "a ", "b"
    // and " c".
    void read(const QString& text, qsizetype from, qsizetype to, const Run& style)
    {
        qsizetype i = from;
        while (i < to) {
            const QChar c = text.at(i);
            // A backslash before anything else, a letter for instance, is kept as text.
            if (c == u'\\' && i + 1 < to && isPunctuation(text.at(i + 1))) {
                add(QString(text.at(i + 1)), style);
                i += 2;
                continue;
            }
            if (c == u'`') {
                if (const auto end = codeSpan(text, i, to)) {
                    const qsizetype ticks = run(text, i, to, u'`');
                    Run code = style;
                    code.code = true;
                    // Added without being read, so marks and backslashes inside code stay as
                    // written.
                    add(text.mid(i + ticks, *end - i - ticks), code);
                    i = *end + ticks;
                    continue;
                }
                // The whole unclosed run is passed over. In "``a`", moving on by one would let the
                // second backquote open a span that closes after the "a".
                const qsizetype ticks = run(text, i, to, u'`');
                add(text.mid(i, ticks), style);
                i += ticks;
                continue;
            }
            if (c == u'~' && i + 1 < to && text.at(i + 1) == u'~') {
                if (const auto end = closing(text, i + 2, to, QStringLiteral("~~"))) {
                    Run struck = style;
                    struck.strike = true;
                    read(text, i + 2, *end, struck);
                    i = *end + 2;
                    continue;
                }
            }
            if (c == u'*' || c == u'_') {
                // A doubled mark is tried before a single one; if it does not open or close, both
                // characters become text.
                const bool twice = i + 1 < to && text.at(i + 1) == c;
                const QString mark = twice ? QString(2, c) : QString(c);
                if (opens(text, i, mark.size(), to)) {
                    if (const auto end = closing(text, i + mark.size(), to, mark)) {
                        Run styled = style;
                        (twice ? styled.strong : styled.emphasis) = true;
                        read(text, i + mark.size(), *end, styled);
                        i = *end + mark.size();
                        continue;
                    }
                }
                add(mark, style);
                i += mark.size();
                continue;
            }
            // Inside a link's text "[" is an ordinary character, so links never nest.
            if (c == u'[' && !style.link) {
                if (const auto link = linkAt(text, i, to)) {
                    Run linked = style;
                    linked.link = link->url;
                    read(text, i + 1, link->textEnd, linked);
                    i = link->end;
                    continue;
                }
            }
            add(QString(c), style);
            ++i;
        }
    }

private:
    struct Link {
        qsizetype textEnd;  // the "]"
        qsizetype end;      // after the ")"
        QString url;
    };

    void add(const QString& text, const Run& style)
    {
        if (text.isEmpty())
            return;
        // Plain text arrives one character at a time; joining equal styles keeps it a single run.
        if (!runs.isEmpty()) {
            Run& last = runs.last();
            if (last.strong == style.strong && last.emphasis == style.emphasis && last.code == style.code
                && last.strike == style.strike && last.link == style.link) {
                last.text += text;
                return;
            }
        }
        Run made = style;
        made.text = text;
        runs.append(made);
    }

    static qsizetype run(const QString& text, qsizetype at, qsizetype to, QChar c)
    {
        qsizetype end = at;
        while (end < to && text.at(end) == c)
            ++end;
        return end - at;
    }

    // Where the code span opened at `at` closes: a run of as many backquotes.
    static std::optional<qsizetype> codeSpan(const QString& text, qsizetype at, qsizetype to)
    {
        const qsizetype ticks = run(text, at, to, u'`');
        for (qsizetype i = at + ticks; i < to;) {
            if (text.at(i) != u'`') {
                ++i;
                continue;
            }
            // Runs are compared whole. In "``a`b``" the single backquote at 3 is skipped and the
            // span closes at 5, leaving "a`b" as code.
            const qsizetype length = run(text, i, to, u'`');
            if (length == ticks)
                return i;
            i += length;
        }
        return std::nullopt;
    }

    // An opening mark is followed by a visible character; "_" inside a word opens nothing.
    static bool opens(const QString& text, qsizetype at, qsizetype length, qsizetype to)
    {
        // The star in "2 * 3" is followed by a space and opens nothing; nor does the underscore in
        // "snake_case", which follows a letter.
        if (at + length >= to || text.at(at + length).isSpace())
            return false;
        return text.at(at) != u'_' || at == 0 || !text.at(at - 1).isLetterOrNumber();
    }

    // The closing mark after `from`: preceded by a visible character, skipping escapes, code spans and,
    // for a single mark, doubled ones.
    static std::optional<qsizetype> closing(const QString& text, qsizetype from, qsizetype to, const QString& mark)
    {
        for (qsizetype i = from; i < to;) {
            const QChar c = text.at(i);
            if (c == u'\\') {
                i += 2;
                continue;
            }
            if (c == u'`') {
                if (const auto end = codeSpan(text, i, to)) {
                    i = *end + run(text, i, to, u'`');
                    continue;
                }
            }
            if (c == mark.at(0)) {
                const qsizetype length = run(text, i, to, c);
                // For a single mark the run must be exactly one long, so "*a **b** c*" closes at
                // its last star, past the doubled ones.
                const bool fits = mark.size() == 1 ? length == 1 : length >= 2;
                // i > from refuses an empty inside. An underscore before a letter or digit does
                // not close, so "_a_b_" is emphasised as a whole.
                if (fits && i > from && !text.at(i - 1).isSpace()
                    && (c != u'_' || i + mark.size() >= to || !text.at(i + mark.size()).isLetterOrNumber()))
                    return i;
                i += length;
                continue;
            }
            ++i;
        }
        return std::nullopt;
    }

    static std::optional<Link> linkAt(const QString& text, qsizetype at, qsizetype to)
    {
        // Counts brackets so that a balanced pair may stand in the text: "[a [b]](u)" ends its
        // text at the second "]".
        int depth = 0;
        for (qsizetype i = at; i < to; ++i) {
            const QChar c = text.at(i);
            if (c == u'\\') {
                ++i;
                continue;
            }
            if (c == u'[')
                ++depth;
            else if (c == u']' && --depth == 0) {
                if (i + 1 >= to || text.at(i + 1) != u'(')
                    return std::nullopt;
                const qsizetype close = text.indexOf(u')', i + 2);
                if (close < 0 || close >= to)
                    return std::nullopt;
                // "[a](<u>)" gives the address "u". An empty address, or one with a space inside,
                // makes this no link, and the "[" is then read as text.
                QString url = text.mid(i + 2, close - i - 2).trimmed();
                if (url.startsWith(u'<') && url.endsWith(u'>'))
                    url = url.mid(1, url.size() - 2);
                if (url.isEmpty() || url.contains(u' '))
                    return std::nullopt;
                return Link{i, close + 1, url};
            }
        }
        return std::nullopt;
    }
};

QString trimmedHorizontally(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHorizontalSpace(text.at(start)))
        ++start;
    while (end > start && isHorizontalSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

}  // namespace

QList<Block> blocks(const QString& markdown)
{
    QList<Block> made;
    for (const QStringView piece : QStringView(markdown).split(u'\n', Qt::SkipEmptyParts)) {
        // Trimmed before the kind is chosen, so an indented "  - a" is a bullet too. A bare "- "
        // shrinks to "-" and becomes a paragraph.
        const QString line = trimmedHorizontally(piece.toString());
        if (line.isEmpty())
            continue;
        if (line.startsWith(u'#')) {
            qsizetype marks = 0;
            while (marks < line.size() && line.at(marks) == u'#')
                ++marks;
            // The number of marks is not kept: "# Plan" and "### Plan" give the same heading.
            made.append({Block::Kind::Heading, trimmedHorizontally(line.mid(marks))});
        } else if (line.startsWith(u"- ") || line.startsWith(u"* ")) {
            made.append({Block::Kind::Bullet, line.mid(2)});
        } else {
            made.append({Block::Kind::Paragraph, line});
        }
    }
    return made;
}

QList<Run> inlineRuns(const QString& text)
{
    InlineReader reader;
    reader.read(text, 0, text.size(), Run{});
    return reader.runs;
}

bool opensLink(const QUrl& url)
{
    // The reader accepts any address as a link, so the limit lies here: mailto with a recipient,
    // http or https with a host. Other schemes, such as file, give false.
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto")
        return !url.path().isEmpty();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

}  // namespace corvane::markdown
