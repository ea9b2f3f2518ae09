/*
 * Converts the sync engine's state to JSON text and back. Reading parses the text into a
 * QJsonObject and gives up at the first value of the wrong shape, so a caller gets a complete
 * state or none. Writing appends straight to one byte array, key by key in name order. The two
 * directions share nothing but the key names and shapes, so a field added to one must be added to
 * the other, or it is lost when the file is next rewritten.
 */
#include "backend/SyncState.h"

#include "backend/SyncJson.h"
#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using syncjson::isAbsent;
using syncjson::strings;

// One bad entry refuses the whole map, while an empty object is a valid empty map. A missing key
// arrives as an undefined value and fails the object test, which is what makes "uploaded"
// mandatory in fromJson().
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
        // toString() would turn a number or null into an empty string, so the type is tested
        // before the value is taken.
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

// An empty list still gives [], so a key written before it is never left without a value.
void appendList(QByteArray& out, const QStringList& list)
{
    out.append('[');
    for (qsizetype index = 0; index < list.size(); ++index) {
        if (index > 0)
            out.append(',');
        json::appendString(out, list.at(index));
    }
    out.append(']');
}

void appendListsByKey(QByteArray& out, const QMap<QString, QStringList>& map)
{
    out.append('{');
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it != map.begin())
            out.append(',');
        json::appendString(out, it.key());
        out.append(':');
        appendList(out, it.value());
    }
    out.append('}');
}

}  // namespace

// An optional key decodes like the other clients decode it: absent or null is none, any other value
// must have the right shape or the whole file is refused.
std::optional<SyncState> SyncState::fromJson(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // A top-level array parses without an error, so the object test is needed as well.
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
        // fromString() returns the null UUID for malformed text, so isNull() catches a bad string
        // and also refuses the all-zero UUID.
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
        // Absence was ruled out above, so an empty optional here can only mean a value of the
        // wrong shape.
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

// Written straight out rather than through a JSON object: the file is rewritten after every pulled page
// and pushed record, and an object of ten thousand keys costs far more to build than to write. The keys
// come in the order a JSON object would give them (by name), so the text is the same.
QByteArray SyncState::toJson() const
{
    QByteArray out;
    // An estimate that avoids repeated growth, not a limit: 1,000 waiting keys and 9,000 uploaded
    // ones without r2 reserve 256 + 10,000 * 48 = 480,256 bytes.
    out.reserve(256 + (outbox.size() + uploaded.size() + (r2 ? r2->size() : 0)) * 48);
    bool first = true;
    // The first key opens the object and later ones put a comma before themselves. The closing
    // brace at the end relies on at least one call, which "outbox" guarantees. Calls must stay in
    // name order, so a new key belongs at its alphabetical place.
    auto key = [&](const char* name) {
        out.append(first ? "{\"" : ",\"").append(name).append("\":");
        first = false;
    };
    if (cursor) {
        key("cursor");
        json::appendString(out, *cursor);
    }
    if (cursorKey) {
        key("cursorKey");
        json::appendString(out, *cursorKey);
    }
    if (earlierUserKeys) {
        key("earlierUserKeys");
        appendList(out, *earlierUserKeys);
    }
    key("outbox");
    appendList(out, outbox);
    if (r2) {
        key("r2");
        appendListsByKey(out, *r2);
    }
    if (shares) {
        key("shares");
        out.append('{');
        for (auto it = shares->begin(); it != shares->end(); ++it) {
            if (it != shares->begin())
                out.append(',');
            json::appendString(out, it.key());
            out.append(':');
            json::appendString(out, it.value());
        }
        out.append('}');
    }
    key("uploaded");
    appendListsByKey(out, uploaded);
    if (userID) {
        key("userID");
        // QUuid writes lower case. fromJson() accepts either case, so the upper-case text reads
        // back as the same UUID.
        json::appendString(out, userID->toString(QUuid::WithoutBraces).toUpper());
    }
    out.append('}');
    return out;
}

}  // namespace corvane
