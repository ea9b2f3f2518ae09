#include "share/SharedText.h"

#include "foundation/ItemVersions.h"
#include "foundation/ShownText.h"

#include <QFileInfo>
#include <QJsonArray>

#include <cmath>

namespace corvane::localbackend {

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
    // The path of a row may name an application's copy of the version, named after its id.
    const QJsonObject current = ItemVersions::currentOf(data, data.value(QLatin1String("id")).toString());
    const QString fileName = ItemVersions::shownFileName(QFileInfo(data.value(QLatin1String("path")).toString()).fileName(),
                                                         current.value(QLatin1String("id")).toString(),
                                                         current.value(QLatin1String("name")).toString());
    const QString file = ShownText::line(QFileInfo(fileName).completeBaseName());
    if (!title.trimmed().isEmpty())
        shown.name = title;
    else if (!file.trimmed().isEmpty())
        shown.name = file;
    else
        shown.name = QStringLiteral("Shared item");

    if (const QString text = ShownText::lines(data.value(QLatin1String("description")).toString()); !text.isEmpty())
        shown.description = text;

    for (const QJsonValue line : current.value(QLatin1String("transcript")).toArray()) {
        const QString text = ShownText::line(line.toObject().value(QLatin1String("text")).toString()).trimmed();
        if (!text.isEmpty())
            shown.transcript.append({transcriptTime(line.toObject().value(QLatin1String("start")).toDouble()), text});
    }
    return shown;
}

}  // namespace corvane::localbackend
