#include "backend/SyncState.h"

#include "backend/SyncJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using syncjson::isAbsent;
using syncjson::strings;

std::optional<QMap<QString, QStringList>> listsByKey(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    QMap<QString, QStringList> map;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        auto list = strings(it.value());
        if (!list)
            return std::nullopt;
        map.insert(it.key(), std::move(*list));
    }
    return map;
}

std::optional<QMap<QString, QString>> stringsByKey(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    QMap<QString, QString> map;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

QJsonObject toObject(const QMap<QString, QStringList>& map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), QJsonArray::fromStringList(it.value()));
    return object;
}

}  // namespace

// An optional key decodes like the other clients decode it: absent or null is none, any other value
// must have the right shape or the whole file is refused.
std::optional<SyncState> SyncState::fromJson(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    SyncState state;
    auto outbox = strings(object.value(u"outbox"_s));
    auto uploaded = listsByKey(object.value(u"uploaded"_s));
    if (!outbox || !uploaded)
        return std::nullopt;
    state.outbox = std::move(*outbox);
    state.uploaded = std::move(*uploaded);

    if (!isAbsent(object, u"userID"_s)) {
        const QJsonValue value = object.value(u"userID"_s);
        const QUuid user = QUuid::fromString(value.toString());
        if (!value.isString() || user.isNull())
            return std::nullopt;
        state.userID = user;
    }
    if (!isAbsent(object, u"cursor"_s)) {
        if (!object.value(u"cursor"_s).isString())
            return std::nullopt;
        state.cursor = object.value(u"cursor"_s).toString();
    }
    if (!isAbsent(object, u"cursorKey"_s)) {
        if (!object.value(u"cursorKey"_s).isString())
            return std::nullopt;
        state.cursorKey = object.value(u"cursorKey"_s).toString();
    }
    if (!isAbsent(object, u"earlierUserKeys"_s)) {
        state.earlierUserKeys = strings(object.value(u"earlierUserKeys"_s));
        if (!state.earlierUserKeys)
            return std::nullopt;
    }
    if (!isAbsent(object, u"shares"_s)) {
        state.shares = stringsByKey(object.value(u"shares"_s));
        if (!state.shares)
            return std::nullopt;
    }
    if (!isAbsent(object, u"r2"_s)) {
        state.r2 = listsByKey(object.value(u"r2"_s));
        if (!state.r2)
            return std::nullopt;
    }
    return state;
}

QByteArray SyncState::toJson() const
{
    QJsonObject object{{u"outbox"_s, QJsonArray::fromStringList(outbox)}, {u"uploaded"_s, toObject(uploaded)}};
    if (userID)
        object.insert(u"userID"_s, userID->toString(QUuid::WithoutBraces).toUpper());
    if (cursor)
        object.insert(u"cursor"_s, *cursor);
    if (cursorKey)
        object.insert(u"cursorKey"_s, *cursorKey);
    if (earlierUserKeys)
        object.insert(u"earlierUserKeys"_s, QJsonArray::fromStringList(*earlierUserKeys));
    if (shares) {
        QJsonObject slugs;
        for (auto it = shares->begin(); it != shares->end(); ++it)
            slugs.insert(it.key(), it.value());
        object.insert(u"shares"_s, slugs);
    }
    if (r2)
        object.insert(u"r2"_s, toObject(*r2));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace corvane
