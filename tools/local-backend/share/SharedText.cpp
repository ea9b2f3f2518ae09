#include "share/SharedText.h"

#include "foundation/ShownText.h"

#include <QFileInfo>
#include <QJsonArray>

#include <cmath>

namespace corvane::localbackend {

std::optional<QJsonObject> currentVersion(const QJsonObject& data)
{
    const QJsonArray versions = data.value(QLatin1String("versions")).toArray();
    if (versions.isEmpty())
        return std::nullopt;
    const QString current = data.value(QLatin1String("currentVersion")).toString();
    for (const QJsonValue version : versions) {
        if (!current.isEmpty() && version.toObject().value(QLatin1String("id")).toString() == current)
            return version.toObject();
    }
    return versions.last().toObject();
}

QString transcriptTime(double seconds)
{
    // Negative or unreadable times come from no real transcript; they read as the start.
    const qint64 whole = std::isfinite(seconds) && seconds > 0 && seconds < 1e12 ? qint64(seconds) : 0;
    if (whole < 3600)
        return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
    return QString::asprintf("%lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60, whole % 60);
}

SharedText SharedText::of(const QJsonObject& data)
{
    SharedText shown;
    // A title that shows nothing (a Hangul filler, marks that only reorder) gives way to the file's
    // name, as in the application's lists.
    const QString title = ShownText::line(data.value(QLatin1String("title")).toString());
    const QString file = ShownText::line(QFileInfo(data.value(QLatin1String("path")).toString()).completeBaseName());
    if (!title.trimmed().isEmpty())
        shown.name = title;
    else if (!file.trimmed().isEmpty())
        shown.name = file;
    else
        shown.name = QStringLiteral("Shared item");

    if (const QString text = ShownText::lines(data.value(QLatin1String("description")).toString()); !text.isEmpty())
        shown.description = text;

    if (const std::optional<QJsonObject> version = currentVersion(data)) {
        for (const QJsonValue line : version->value(QLatin1String("transcript")).toArray()) {
            const QString text = ShownText::line(line.toObject().value(QLatin1String("text")).toString()).trimmed();
            if (!text.isEmpty())
                shown.transcript.append({transcriptTime(line.toObject().value(QLatin1String("start")).toDouble()), text});
        }
    }
    return shown;
}

}  // namespace corvane::localbackend
