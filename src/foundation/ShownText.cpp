#include "foundation/ShownText.h"

#include <QChar>

namespace corvane {
namespace {

bool isLineBreak(char32_t code)
{
    return code == u'\n' || code == u'\r' || code == 0x0B || code == 0x0C || code == 0x85 || code == 0x2028 ||
           code == 0x2029;
}

QString plainText(QStringView text, bool keepsLines)
{
    QString shown;
    shown.reserve(text.size());
    bool afterBreak = false;  // one space for a run of breaks ("\r\n" among them)
    for (qsizetype index = 0; index < text.size(); ++index) {
        char32_t code = text.at(index).unicode();
        if (QChar::isHighSurrogate(code) && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(index), text.at(index + 1));
            ++index;
        }
        if (isLineBreak(code)) {
            const bool secondHalf = code == u'\n' && index > 0 && text.at(index - 1) == u'\r';
            if (keepsLines ? !secondHalf : !afterBreak)
                shown.append(keepsLines ? u'\n' : u' ');
            afterBreak = true;
            continue;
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
    if (code == 0x200C || code == 0x200D)
        return false;
    if (code >= 0xD800 && code <= 0xDFFF)
        return true;  // half of a pair whose other half is missing
    return QChar::category(code) == QChar::Other_Format || QChar::isNonCharacter(code);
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
