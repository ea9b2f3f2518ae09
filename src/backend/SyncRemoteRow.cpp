#include "backend/SyncRemoteRow.h"

#include "backend/SyncJson.h"

using namespace Qt::StringLiterals;

namespace corvane {

using syncjson::isAbsent;
using syncjson::strings;

std::optional<SyncRemoteRow> SyncRemoteRow::fromJson(const QJsonObject& object)
{
    const QJsonValue kind = object.value(u"kind"_s);
    const QJsonValue id = object.value(u"id"_s);
    const QJsonValue deleted = object.value(u"deleted"_s);
    const QJsonValue syncedAt = object.value(u"synced_at"_s);
    if (!kind.isString() || !id.isString() || !deleted.isBool() || !syncedAt.isString() || !object.contains(u"data"_s))
        return std::nullopt;

    SyncRemoteRow row;
    row.kind = kind.toString();
    row.id = id.toString();
    row.data = JSONValue::fromJson(object.value(u"data"_s));
    row.deleted = deleted.toBool();
    row.synced_at = syncedAt.toString();
    if (!isAbsent(object, u"files"_s)) {
        auto files = strings(object.value(u"files"_s));
        if (!files)
            return std::nullopt;
        row.files = std::move(*files);
    }
    if (!isAbsent(object, u"r2_files"_s)) {
        row.r2_files = strings(object.value(u"r2_files"_s));
        if (!row.r2_files)
            return std::nullopt;
    }
    return row;
}

}  // namespace corvane
