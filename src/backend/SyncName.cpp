/*
 * Decides whether an outside name is plain enough to use, and renders a refused one as a single
 * printable line for the log. Both share one definition of a control character.
 */
#include "backend/SyncName.h"

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// C0, DEL and C1 controls; the line and paragraph separators also break a log line.
bool isControl(QChar character)
{
    const char16_t code = character.unicode();
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029;
}

}  // namespace

bool SyncName::isSafe(const QString& name)
{
    if (name.isEmpty() || name.size() > maximumLength || name == u"."_s || name == u".."_s)
        return false;
    for (const QChar character : name) {
        if (character == u'/' || character == u'\\' || isControl(character))
            return false;
    }
    return true;
}

QString SyncName::quoted(const QString& name)
{
    QString text = u"\""_s;
    // A name of 129 characters is still shown whole; one of 130 is cut to 129 and marked with an
    // ellipsis.
    for (const QChar character : name.left(maximumLength + 1)) {
        if (isControl(character))
            text += u"\\u%1"_s.arg(static_cast<int>(character.unicode()), 4, 16, QChar(u'0'));
        else if (character == u'"' || character == u'\\')
            text += u'\\' + character;
        else
            text += character;
    }
    if (name.size() > maximumLength + 1)
        text += u"…"_s;
    return text + u'"';
}

}  // namespace corvane
