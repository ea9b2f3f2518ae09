/*
 * Converts between Qt's QJsonValue and the variant held by JSONValue, recursing through arrays and
 * objects in both directions. fromJson builds the tree and toJson walks it with one overload for
 * each alternative. Numbers are kept as doubles, so an integer beyond 2^53 can change on the way
 * through: 9007199254740993 becomes 9007199254740992.
 */
#include "foundation/JSONValue.h"

#include <QJsonArray>
#include <QJsonObject>

namespace corvane {

// The member is returned by value, as a copy of its whole subtree. Lookups can be chained without
// checks, since a missing step gives null and indexing null gives null again.
JSONValue JSONValue::operator[](const QString& key) const
{
    if (const Object* object = objectValue()) {
        if (const auto found = object->find(key); found != object->end())
            return found->second;
    }
    return {};
}

QJsonValue JSONValue::toJson() const
{
    struct Visitor {
        QJsonValue operator()(std::monostate) const { return QJsonValue(QJsonValue::Null); }
        QJsonValue operator()(bool value) const { return value; }
        QJsonValue operator()(double value) const { return value; }
        QJsonValue operator()(const QString& value) const { return value; }
        QJsonValue operator()(const Array& values) const
        {
            QJsonArray array;
            for (const JSONValue& value : values)
                array.append(value.toJson());
            return array;
        }
        QJsonValue operator()(const Object& values) const
        {
            QJsonObject object;
            for (const auto& [key, value] : values)
                object.insert(key, value.toJson());
            return object;
        }
    };
    return std::visit(Visitor{}, m_value);
}

JSONValue JSONValue::fromJson(const QJsonValue& json)
{
    switch (json.type()) {
    case QJsonValue::Bool: return json.toBool();
    case QJsonValue::Double: return json.toDouble();
    case QJsonValue::String: return json.toString();
    case QJsonValue::Array: {
        Array values;
        for (const QJsonValue& item : json.toArray())
            values.push_back(fromJson(item));
        return values;
    }
    case QJsonValue::Object: {
        Object values;
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            values.emplace(it.key(), fromJson(it.value()));
        return values;
    }
    // Undefined becomes null, so toJson later gives Null for it.
    case QJsonValue::Null:
    case QJsonValue::Undefined: break;
    }
    return {};
}

}  // namespace corvane
