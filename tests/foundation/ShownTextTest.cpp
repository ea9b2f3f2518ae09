// Text from others, as it is shown: nothing in it may reorder or hide the rest.

#include "foundation/ShownText.h"

#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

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

// Default_Ignorable_Code_Point as Unicode's DerivedCoreProperties lists it.
bool isDefaultIgnorable(char32_t code)
{
    const struct {
        char32_t first;
        char32_t last;
    } ranges[] = {
        {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
        {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
        {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [code](const auto& range) { return code >= range.first && code <= range.last; });
}

// The joiners and the variation selectors (Mongolian, standard and supplement).
bool keepsIgnorable(char32_t code)
{
    return code == 0x200C || code == 0x200D || (code >= 0x180B && code <= 0x180D) || code == 0x180F ||
           (code >= 0xFE00 && code <= 0xFE0F) || (code >= 0xE0100 && code <= 0xE01EF);
}

// A black flag and the tag letters of a subdivision, with the cancel tag.
QString flag(const char* subdivision)
{
    QString text = QString::fromUcs4(U"\U0001F3F4", 1);
    for (const char* letter = subdivision; *letter; ++letter) {
        const char32_t tag = 0xE0000 + char32_t(*letter);
        text += QString::fromUcs4(&tag, 1);
    }
    const char32_t cancel = 0xE007F;
    return text + QString::fromUcs4(&cancel, 1);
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
    // Letters, marks, numbers, punctuation, symbols and spaces of the planes people write in all stay,
    // but for the default-ignorable ones that are no joiner or selector.
    for (char32_t code = 0x20; code < 0x30000; ++code) {
        if (isDefaultIgnorable(code) && !keepsIgnorable(code))
            continue;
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

TEST(ShownText, DropsTheDefaultIgnorablesButKeepsJoinersSelectorsAndFlags)
{
    const QString blackFlag = QString::fromUcs4(U"\U0001F3F4", 1);
    const QString grinning = QString::fromUcs4(U"\U0001F600", 1);
    const struct {
        QString sent;
        QString shown;
    } cases[] = {
        {u"\u115F\u1160\u3164\uFFA0"_s, QString()},                    // Hangul fillers: a blank sender name
        {u"Ann\u3164 Lee\uFFA0"_s, u"Ann Lee"_s},
        {flag("gbeng"), flag("gbeng")},                                  // England
        {u"Go "_s + flag("gbsct") + u" and "_s + flag("gbwls") + u"!"_s,
         u"Go "_s + flag("gbsct") + u" and "_s + flag("gbwls") + u"!"_s},  // Scotland, Wales
        {flag("usca") + flag("gbeng"), flag("usca") + flag("gbeng")},
        {flag("gb eng"), blackFlag},                                     // a tag that is no letter or digit
        {flag("gbengland"), blackFlag},                                  // longer than a subdivision
        {flag("gb"), blackFlag},                                         // shorter
        {flag("gbeng").chopped(2), blackFlag},                           // no cancel tag
        {grinning + flag("gbeng").mid(2), grinning},                      // not after a black flag
        {blackFlag + u"\u200B"_s + flag("gbeng").mid(2), blackFlag},     // nor after something dropped
        {u"a\u200Cb\u200Dc"_s, u"a\u200Cb\u200Dc"_s},                      // ZWNJ, ZWJ
        {u"\u2764\uFE0E \u2764\uFE0F"_s, u"\u2764\uFE0E \u2764\uFE0F"_s},      // VS15, VS16
        {u"\u1820\u180B\u845B"_s + QString::fromUcs4(U"\U000E0100", 1),
         u"\u1820\u180B\u845B"_s + QString::fromUcs4(U"\U000E0100", 1)},   // Mongolian and supplement selectors
        {u"so\u00ADft g\u034Fj \u17B4\u17B5k \u180Em \u2061\u2064\u206A\u206F\uFFF0"_s, u"soft gj k m "_s},
        {u"a"_s + QString::fromUcs4(U"\U0001BCA0\U0001D173\U000E0001\U000E0041\U000E0200", 5) + u"b"_s, u"ab"_s},
        {u"\u06DD\u0661 \u0600"_s, u"\u06DD\u0661 \u0600"_s},                // format characters that show stay
        {u"x\uFFF9y\uFFFAz\uFFFB"_s, u"xyz"_s},                            // interlinear annotation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(codes(c.sent).toStdString());
        EXPECT_EQ(codes(ShownText::line(c.sent)), codes(c.shown));
        EXPECT_EQ(codes(ShownText::lines(c.sent)), codes(c.shown));
    }
    // Each of the set on its own: dropped unless it joins or selects.
    for (char32_t code = 0; code < 0xE1000; ++code) {
        if (isDefaultIgnorable(code))
            EXPECT_EQ(ShownText::isHidden(code), !keepsIgnorable(code)) << std::hex << unsigned(code);
    }
}

}  // namespace
