/*
 * Builds an Exec= value in two layers: each argument is quoted by itself, then the joined line is
 * escaped as a whole.
 */
#include "app/DesktopEntry.h"

using namespace Qt::StringLiterals;

namespace corvane {

QString DesktopEntry::quotedArgument(const QString& argument)
{
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    // An empty argument is quoted too, or it would vanish between the joining spaces.
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'%') {
            quoted += u"%%"_s;
            continue;
        }
        if (needsQuotes && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            quoted += u'\\';
        quoted += c;
    }
    return needsQuotes ? u'"' + quoted + u'"' : quoted;
}

QString DesktopEntry::execValue(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& argument : arguments)
        quoted.append(quotedArgument(argument));
    // The single argument a$b is "a\$b" here and "a\\$b" when returned.
    QString value = quoted.join(u' ');
    // The string-value level of the file: a backslash is itself escaped, and a line break cannot stand.
    value.replace(u"\\"_s, u"\\\\"_s);
    // After the backslashes, or the one added here would be doubled.
    value.replace(u"\n"_s, u"\\n"_s);
    return value;
}

}  // namespace corvane
