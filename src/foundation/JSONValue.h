#pragma once

#include <QJsonValue>
#include <QString>

#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace corvane {

// A free-form JSON value (the data column of synced rows, user metadata) whose equality is exact:
// a number equals only the same number, an object only the same keys with equal values.
class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<QString, JSONValue>;

    JSONValue() = default;  // null
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : m_value(value) {}
    JSONValue(double value) : m_value(value) {}
    JSONValue(int value) : m_value(static_cast<double>(value)) {}
    JSONValue(const char*) = delete;  // would silently become a bool
    JSONValue(QString value) : m_value(std::move(value)) {}
    JSONValue(Array value) : m_value(std::move(value)) {}
    JSONValue(Object value) : m_value(std::move(value)) {}

    [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    [[nodiscard]] std::optional<bool> boolValue() const { return get<bool>(); }
    [[nodiscard]] std::optional<double> numberValue() const { return get<double>(); }
    [[nodiscard]] std::optional<QString> stringValue() const { return get<QString>(); }
    [[nodiscard]] const Array* arrayValue() const { return std::get_if<Array>(&m_value); }
    [[nodiscard]] const Object* objectValue() const { return std::get_if<Object>(&m_value); }

    // The member of an object, or null when absent or not an object.
    [[nodiscard]] JSONValue operator[](const QString& key) const;

    [[nodiscard]] QJsonValue toJson() const;
    [[nodiscard]] static JSONValue fromJson(const QJsonValue& json);

    friend bool operator==(const JSONValue&, const JSONValue&) = default;

private:
    template <typename T>
    [[nodiscard]] std::optional<T> get() const
    {
        if (const T* value = std::get_if<T>(&m_value))
            return *value;
        return std::nullopt;
    }

    std::variant<std::monostate, bool, double, QString, Array, Object> m_value;
};

}  // namespace corvane
