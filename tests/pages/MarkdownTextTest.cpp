/*
 * Checks the Markdown subset in three layers: blocks() splits a source into headings, bullets and
 * paragraphs, inlineRuns() splits one line into styled runs, and MarkdownText puts both into a
 * document. The first two are compared with tables of sources and expected values. The last is
 * checked through the document's lines and through the links it hands to its callback.
 */
#include "pages/MarkdownText.h"

#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace corvane;

using namespace Qt::StringLiterals;

namespace {

using Kind = markdown::Block::Kind;
using markdown::Block;
using markdown::blocks;
using markdown::inlineRuns;

// A heading needs no space after its marks, while a bullet needs one: "#Resumo" is a heading but
// "-x" stays a paragraph. One space after the dash belongs to the bullet and further ones are
// kept, so "-   x" gives "  x". Trailing blanks go, the no-break space included. Inline marks are
// left in place for inlineRuns(), blank lines give no block, and lines next to each other are not
// joined.
TEST(MarkdownText, BlocksAreHeadingsBulletsAndParagraphsOneLineEach)
{
    struct Case {
        QString source;
        QList<Block> blocks;
    };
    const Case cases[] = {
        {u"## Resumo"_s, {{Kind::Heading, u"Resumo"_s}}},
        {u"### Resumo"_s, {{Kind::Heading, u"Resumo"_s}}},
        {u"#Resumo"_s, {{Kind::Heading, u"Resumo"_s}}},
        {u"###"_s, {{Kind::Heading, QString()}}},
        {u"-x"_s, {{Kind::Paragraph, u"-x"_s}}},
        {u"*x"_s, {{Kind::Paragraph, u"*x"_s}}},
        {u"+ x"_s, {{Kind::Paragraph, u"+ x"_s}}},
        {u"1. x"_s, {{Kind::Paragraph, u"1. x"_s}}},
        {u"- x"_s, {{Kind::Bullet, u"x"_s}}},
        {u"* x"_s, {{Kind::Bullet, u"x"_s}}},
        {u"    - indented"_s, {{Kind::Bullet, u"indented"_s}}},
        {u"-   x"_s, {{Kind::Bullet, u"  x"_s}}},
        {u"\t- x \u00A0"_s, {{Kind::Bullet, u"x"_s}}},
        {u"**Decisão** tomada"_s, {{Kind::Paragraph, u"**Decisão** tomada"_s}}},
        {u"um\ndois"_s, {{Kind::Paragraph, u"um"_s}, {Kind::Paragraph, u"dois"_s}}},
        {u"## A\n\n\n- b\nc"_s, {{Kind::Heading, u"A"_s}, {Kind::Bullet, u"b"_s}, {Kind::Paragraph, u"c"_s}}},
        {QString(), {}},
        {u" \t\n\n  \n"_s, {}},
    };
    // The source is printed on a failure, since the loop would otherwise not tell which case it
    // was.
    for (const Case& test : cases)
        EXPECT_EQ(blocks(test.source), test.blocks) << test.source.toStdString();
}

TEST(MarkdownText, InlineRunsCarryTheirStylesAndUnmatchedMarksShowAsTyped)
{
    const auto plain = [](const QString& text) { return markdown::Run{text}; };
    // Starts from a plain run and lets the caller switch on its styles, so each expected run
    // differs from plain text in just what it names.
    const auto styled = [](const QString& text, auto set) {
        markdown::Run run{text};
        set(run);
        return run;
    };
    const auto strong = [&](const QString& text) { return styled(text, [](markdown::Run& r) { r.strong = true; }); };
    const auto emphasis = [&](const QString& text) { return styled(text, [](markdown::Run& r) { r.emphasis = true; }); };
    const auto code = [&](const QString& text) { return styled(text, [](markdown::Run& r) { r.code = true; }); };
    const auto strike = [&](const QString& text) { return styled(text, [](markdown::Run& r) { r.strike = true; }); };
    const auto link = [&](const QString& text, const QString& url) {
        return styled(text, [url](markdown::Run& r) { r.link = url; });
    };
    struct Case {
        QString source;
        QList<markdown::Run> runs;
    };
    // Nested marks add up: "*b **c** d*" gives three runs, with the middle one both strong and
    // emphasised. Code keeps the marks inside it, a backslash makes a mark literal and is itself
    // dropped, and marks with spaces around them, without a partner or inside a word stay as
    // typed.
    const Case cases[] = {
        {u"**Decisão** tomada"_s, {strong(u"Decisão"_s), plain(u" tomada"_s)}},
        {u"a *b* _c_"_s, {plain(u"a "_s), emphasis(u"b"_s), plain(u" "_s), emphasis(u"c"_s)}},
        {u"`x *y*`"_s, {code(u"x *y*"_s)}},
        {u"~~old~~ new"_s, {strike(u"old"_s), plain(u" new"_s)}},
        {u"[site](https://a.example/p)"_s, {link(u"site"_s, u"https://a.example/p"_s)}},
        {u"*b **c** d*"_s,
         {emphasis(u"b "_s), styled(u"c"_s, [](markdown::Run& r) { r.emphasis = r.strong = true; }), emphasis(u" d"_s)}},
        {u"2 * 3 = 6"_s, {plain(u"2 * 3 = 6"_s)}},
        {u"a * b and `c"_s, {plain(u"a * b and `c"_s)}},
        {u"snake_case_name"_s, {plain(u"snake_case_name"_s)}},
        {u"\\*not\\* \\`code\\`"_s, {plain(u"*not* `code`"_s)}},
        {u"  two spaces"_s, {plain(u"  two spaces"_s)}},
        {u"<img src=x onerror=alert(1)> <script>alert(1)</script>"_s,
         {plain(u"<img src=x onerror=alert(1)> <script>alert(1)</script>"_s)}},
        {u"[no url]"_s, {plain(u"[no url]"_s)}},
        {QString(), {}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(inlineRuns(test.source), test.runs) << test.source.toStdString();
}

TEST(MarkdownText, DocumentShowsHtmlAsTextAndOpensOnlyWebAndMailLinks)
{
    // Declared before the widget because the callback refers to it, so it is destroyed after the
    // widget.
    QList<QUrl> opened;
    MarkdownText text(u"## Riscos\n- <img src=\"https://tracker.example/p.png\"> e <script>x()</script>\n"
                      "-   dois espaços\n[ver](https://a.example)"_s,
                      [&opened](const QUrl& url) { opened << url; });
    // Read block by block, so a bullet's sign and tab can be seen as part of its line, and a link
    // shows its label without the address.
    QStringList lines;
    for (QTextBlock block = text.document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    EXPECT_EQ(lines, (QStringList{u"Riscos"_s, u"\u2022\t<img src=\"https://tracker.example/p.png\"> e <script>x()</script>"_s,
                                  u"\u2022\t  dois espaços"_s, u"ver"_s}));
    // toHtml() escapes the "<" of ordinary text, so "<img" could appear here only if a real image
    // had been inserted.
    EXPECT_FALSE(text.document()->toHtml().contains(u"<img"_s));  // written as text, never as an image
    EXPECT_FALSE(text.openLinks());
    // An empty variant means that the image is not fetched, even when the document is asked for it
    // directly.
    EXPECT_EQ(text.loadResource(QTextDocument::ImageResource, QUrl(u"https://tracker.example/p.png"_s)), QVariant());

    // Refused are other schemes, a relative path without any scheme, and a web address that has no
    // host.
    for (const QString& refused : {u"file:///etc/passwd"_s, u"javascript:alert(1)"_s, u"notes/other.md"_s,
                                   u"https:nohost"_s, u"ftp://a.example/x"_s})
        text.activate(QUrl(refused));
    EXPECT_TRUE(opened.isEmpty());
    // A mail link has no host either, so the host is required of web links alone.
    for (const QString& accepted : {u"https://a.example"_s, u"http://a.example/x"_s, u"mailto:ana@a.example"_s})
        text.activate(QUrl(accepted));
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(u"https://a.example"_s), QUrl(u"http://a.example/x"_s),
                                   QUrl(u"mailto:ana@a.example"_s)}));
    // An anchor click goes the same way and the document stays where it is.
    opened.clear();
    Q_EMIT text.anchorClicked(QUrl(u"file:///etc/passwd"_s));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(text.source().isEmpty());
    // A blank source has no blocks, so the earlier text has to be cleared away and not left
    // standing.
    text.setMarkdownText(u" \n\t"_s);
    EXPECT_TRUE(text.document()->toPlainText().isEmpty());
}

}  // namespace
