#include "settings/AssistantGrant.h"

#include "backend/client/OAuthGrant.h"
#include "foundation/Json.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The locale's long date without the weekday and with the month's short name ("Jan 5, 2026",
// "5. Jan. 2026"): Qt has no abbreviated date of its own.
QString abbreviatedDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(u"\\s*,?\\s*dddd\\s*,?\\s*"_s);
    const QRegularExpressionMatch match = weekday.match(format);
    if (match.hasMatch()) {
        const bool inside = match.capturedStart() > 0 && match.capturedEnd() < format.size();
        format.replace(match.capturedStart(), match.capturedLength(), inside ? u" "_s : QString());
    }
    format.replace(u"MMMM"_s, u"MMM"_s);
    return format.trimmed();
}

// The locale's short time without seconds, which some locales' short form carries.
QString shortTimeFormat(const QLocale& locale)
{
    static const QRegularExpression seconds(u"[:.]ss(\\.z+)?"_s);
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds);
}

}  // namespace

AssistantGrant AssistantGrant::from(const OAuthGrant& grant)
{
    AssistantGrant assistant{grant.clientId, grant.clientName, std::nullopt};
    if (const QDateTime at = json::parseDate(grant.grantedAt); at.isValid())
        assistant.grantedAt = at;
    return assistant;
}

QString AssistantGrant::title() const
{
    return clientName.isEmpty() ? u"Unnamed assistant"_s : clientName;
}

QString AssistantGrant::detail(const QLocale& locale) const
{
    if (!grantedAt)
        return u"Connected"_s;
    const QDateTime local = grantedAt->toLocalTime();
    return u"Connected "_s + locale.toString(local.date(), abbreviatedDateFormat(locale)) + u", "_s
           + locale.toString(local.time(), shortTimeFormat(locale));
}

QUrl mcpServerUrl(const QUrl& site)
{
    QUrl url = site;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + u"mcp"_s);
    return url;
}

}  // namespace corvane
