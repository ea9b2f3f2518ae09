/*
 * Joins a record's kind and identifier into one text key and splits it again.
 */
#include "backend/SyncKey.h"

namespace corvane {

QString SyncKey::make(SyncKind kind, const QString& id)
{
    return rawValue(kind) + u'/' + id;
}

std::optional<SyncKey> SyncKey::parse(const QString& key)
{
    const qsizetype slash = key.indexOf(u'/');
    // "note/" stops here; "/x" passes and fails on its empty kind.
    if (slash < 0 || slash == key.size() - 1)
        return std::nullopt;
    const auto kind = syncKindFromRaw(key.left(slash));
    if (!kind)
        return std::nullopt;
    return SyncKey{*kind, key.mid(slash + 1)};
}

}  // namespace corvane
