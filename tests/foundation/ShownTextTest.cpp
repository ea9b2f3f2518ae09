// Text from others, as it is shown: nothing in it may reorder or hide the rest.

#include "foundation/ShownText.h"

#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace corvane;

namespace {

QString codes(const QString& text)
{
    QStringList hex;
    for (const char32_t code : text.toUcs4())
        hex.append(QString::number(code, 16));
    return hex.join(u' ');
}

TEST(ShownText, DropsWhatReordersOrHidesTextAndKeepsEveryVisibleCharacter)
{
    const struct {
        QString sent;
        QString line;
        QString lines;
    } cases[] = {
        {u"abc\u202Egnp.exe"_s, u"abcgnp.exe"_s, u"abcgnp.exe"_s},  // right-to-left override
        {u"\u202Aa\u202Bb\u202Cc\u202Dd"_s, u"abcd"_s, u"abcd"_s},  // embeddings, pop
        {u"\u2066x\u2067y\u2068z\u2069"_s, u"xyz"_s, u"xyz"_s},     // isolates
        {u"\u200Ea\u200Fb\u061Cc"_s, u"abc"_s, u"abc"_s},           // marks
        {u"An\u200Ba\u2060\uFEFF\u00AD"_s, u"Ana"_s, u"Ana"_s},      // zero width space, word joiner, BOM, soft hyphen
        {u"A\u0001n\u001Ba\u007F\u0085!"_s, u"Ana !"_s, u"Ana\n!"_s}, // C0, DEL; NEL breaks a line
        {u"a\u0090b\u009Fc"_s, u"abc"_s, u"abc"_s},                  // C1
        {u"one\r\ntwo\n\nthree"_s, u"one two three"_s, u"one\ntwo\n\nthree"_s},
        {u"a\u2028b\u2029c\td"_s, u"a b c d"_s, u"a\nb\nc d"_s},
        {u"x\n\u202E\ny"_s, u"x y"_s, u"x\n\ny"_s},                   // a hidden one between breaks
        {u"\uFDD0a\uFFFEb"_s, u"ab"_s, u"ab"_s},                     // noncharacters
        {u"flag\U000E0067\U000E007F"_s, u"flag"_s, u"flag"_s},       // tags: invisible, outside the BMP
        {u"a"_s + QChar(0xD800) + u"b"_s + QChar(0xDC00), u"ab"_s, u"ab"_s},  // unpaired surrogates
        {u"Jo\u00E3o \u0645\u0631\u064A\u0645 \u05E9\u05DC\u05D5\u05DD"_s, u"Jo\u00E3o \u0645\u0631\u064A\u0645 \u05E9\u05DC\u05D5\u05DD"_s,
         u"Jo\u00E3o \u0645\u0631\u064A\u0645 \u05E9\u05DC\u05D5\u05DD"_s},  // right-to-left letters stay
        {u"\U0001F469\u200D\U0001F4BB \u0645\u06CC\u200C\u062E\u0648"_s, u"\U0001F469\u200D\U0001F4BB \u0645\u06CC\u200C\u062E\u0648"_s,
         u"\U0001F469\u200D\U0001F4BB \u0645\u06CC\u200C\u062E\u0648"_s},  // joiners stay
        {u"e\u0301\uFE0F"_s, u"e\u0301\uFE0F"_s, u"e\u0301\uFE0F"_s},  // combining marks and selectors show with their base
        {u"\u202E\u200B"_s, QString(), QString()},
        {QString(), QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(codes(c.sent).toStdString());
        EXPECT_EQ(codes(ShownText::line(c.sent)), codes(c.line));
        EXPECT_EQ(codes(ShownText::lines(c.sent)), codes(c.lines));
    }
}

TEST(ShownText, HidesEveryDirectionControlAndNoCharacterThatShowsItself)
{
    for (const char32_t code : {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068,
                                0x2069})
        EXPECT_TRUE(ShownText::isHidden(code)) << std::hex << unsigned(code);
    // Letters, marks, numbers, punctuation, symbols and spaces of the planes people write in all stay.
    for (char32_t code = 0x20; code < 0x30000; ++code) {
        switch (QChar::category(code)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            continue;
        default:
            EXPECT_FALSE(ShownText::isHidden(code)) << std::hex << unsigned(code);
        }
    }
}

}  // namespace
