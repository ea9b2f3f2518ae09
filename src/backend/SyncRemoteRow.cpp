/*
 * Decodes a full "items" row in two steps: the required fields are checked together before
 * anything is built, then the two file lists are read, each of which may be absent or null. A list
 * that is there but does not decode refuses the whole row.
 */
#include "backend/SyncRemoteRow.h"

#include "backend/SyncJson.h"

using namespace Qt::StringLiterals;

namespace corvane {

using syncjson::isAbsent;
using syncjson::strings;

std::optional<SyncRemoteRow> SyncRemoteRow::fromJson(const QJsonObject& object)
{
    // Each key looked up once: a pull decodes every row of every page.
    const QJsonValue kind = object.value(u"kind"_s);
    const QJsonValue id = object.value(u"id"_s);
    const QJsonValue deleted = object.value(u"deleted"_s);
    const QJsonValue syncedAt = object.value(u"synced_at"_s);
    QJsonValue data = object.value(u"data"_s);
    // data is only tested for being there, so a JSON null passes and reaches the caller as null.
    if (!kind.isString() || !id.isString() || !deleted.isBool() || !syncedAt.isString() || data.isUndefined())
        return std::nullopt;

    SyncRemoteRow row;
    row.kind = kind.toString();
    row.id = id.toString();
    row.data = std::move(data);
    row.deleted = deleted.toBool();
    row.synced_at = syncedAt.toString();
    if (const QJsonValue files = object.value(u"files"_s); !isAbsent(files)) {
        auto list = strings(files);
        if (!list)
            return std::nullopt;
        row.files = std::move(*list);
    }
    if (const QJsonValue r2Files = object.value(u"r2_files"_s); !isAbsent(r2Files)) {
        // Stays unset when the key is absent or null.
        row.r2_files = strings(r2Files);
        if (!row.r2_files)
            return std::nullopt;
    }
    return row;
}

}  // namespace corvane
