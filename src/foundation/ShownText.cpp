#include "foundation/ShownText.h"

#include <QChar>

#include <algorithm>
#include <iterator>
#include <utility>

namespace corvane {
namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

// Unicode's default-ignorable code points (DerivedCoreProperties), less the joiners and the variation
// selectors, which change how their neighbours show. Tags (E0000…E007F) are here too: they stay only as
// part of a flag's tag sequence (see tagSequenceLength).
constexpr CodeRange ignorable[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180E, 0x180E},   {0x200B, 0x200B},   {0x200E, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},
    {0x3164, 0x3164},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE00FF}, {0xE01F0, 0xE0FFF},
};

bool isIgnorable(char32_t code)
{
    const auto* after = std::upper_bound(std::begin(ignorable), std::end(ignorable), code,
                                         [](char32_t value, const CodeRange& range) { return value < range.first; });
    return after != std::begin(ignorable) && code <= std::prev(after)->last;
}

bool isLineBreak(char32_t code)
{
    return code == u'\n' || code == u'\r' || code == 0x0B || code == 0x0C || code == 0x85 || code == 0x2028 ||
           code == 0x2029;
}

char32_t codeAt(QStringView text, qsizetype index)
{
    const QChar unit = text.at(index);
    if (unit.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(unit, text.at(index + 1));
    return unit.unicode();
}

// The UTF-16 length of a flag's tag sequence starting at index, right after its black flag: the
// subdivision's code in tag letters and digits, then the cancel tag, as emoji spell England's flag.
// Zero for anything else: free-form tags would carry text no one sees.
qsizetype tagSequenceLength(QStringView text, qsizetype index)
{
    constexpr qsizetype shortest = 3;
    constexpr qsizetype longest = 7;  // a region and a suffix of up to four
    qsizetype at = index;
    for (qsizetype count = 0; at + 1 < text.size(); ++count, at += 2) {
        const char32_t code = codeAt(text, at);
        if (code == 0xE007F)
            return count >= shortest ? at + 2 - index : 0;
        const bool letterOrDigit = (code >= 0xE0030 && code <= 0xE0039) || (code >= 0xE0061 && code <= 0xE007A);
        if (!letterOrDigit || count == longest)
            return 0;
    }
    return 0;
}

QString plainText(QStringView text, bool keepsLines)
{
    constexpr char32_t blackFlag = 0x1F3F4;
    QString shown;
    shown.reserve(text.size());
    bool afterBreak = false;  // one space for a run of breaks ("\r\n" among them)
    char32_t previous = 0;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const char32_t code = codeAt(text, index);
        const qsizetype start = index;
        if (code > 0xFFFF)
            ++index;
        const char32_t before = std::exchange(previous, code);
        if (isLineBreak(code)) {
            const bool secondHalf = code == u'\n' && start > 0 && text.at(start - 1) == u'\r';
            if (keepsLines ? !secondHalf : !afterBreak)
                shown.append(keepsLines ? u'\n' : u' ');
            afterBreak = true;
            continue;
        }
        if (before == blackFlag) {
            if (const qsizetype tags = tagSequenceLength(text, start); tags > 0) {
                shown.append(text.mid(start, tags));
                index = start + tags - 1;
                previous = 0xE007F;
                afterBreak = false;
                continue;
            }
        }
        if (code == u'\t') {
            shown.append(u' ');
        } else if (!ShownText::isHidden(code)) {
            shown.append(QStringView(QChar::fromUcs4(code)));
        } else {
            continue;
        }
        afterBreak = false;
    }
    return shown;
}

}  // namespace

bool ShownText::isHidden(char32_t code)
{
    if (code < 0x20 || (code >= 0x7f && code <= 0x9f))
        return true;
    if (code >= 0xD800 && code <= 0xDFFF)
        return true;  // half of a pair whose other half is missing
    // The interlinear annotation marks are no default-ignorables, but they set text apart to be shown
    // elsewhere or not at all.
    if (code >= 0xFFF9 && code <= 0xFFFB)
        return true;
    return isIgnorable(code) || QChar::isNonCharacter(code);
}

QString ShownText::line(QStringView text)
{
    return plainText(text, false);
}

QString ShownText::lines(QStringView text)
{
    return plainText(text, true);
}

}  // namespace corvane
