#include "pages/RequestsSeen.h"

#include "foundation/Defaults.h"

#include <QStringList>
#include <QUuid>

#include <algorithm>

namespace corvane {

QSet<QString> RequestsSeen::load(const Defaults& defaults)
{
    QSet<QString> seen;
    if (defaults.kind(key) != Defaults::Kind::Array)
        return seen;
    for (const QVariant& entry : defaults.array(key)) {
        if (entry.typeId() != QMetaType::QString)
            continue;
        const QUuid id = QUuid::fromString(entry.toString());
        if (!id.isNull())
            seen.insert(id.toString(QUuid::WithoutBraces).toUpper());
    }
    return seen;
}

void RequestsSeen::save(Defaults& defaults, const QSet<QString>& seen)
{
    QStringList ids(seen.cbegin(), seen.cend());
    std::sort(ids.begin(), ids.end());  // no meaning, but a stable file
    QVariantList list;
    list.reserve(ids.size());
    for (const QString& id : std::as_const(ids))
        list.append(id);
    defaults.set(key, list);
}

bool RequestsSeen::isStored(const Defaults& defaults)
{
    return defaults.contains(key);
}

}  // namespace corvane
