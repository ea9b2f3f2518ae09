#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace corvane {

enum class ErrorCode { Network, Timeout, Unauthorized, BadReply, Storage, Cancelled, Invalid, NotFound, Server };

struct Error {
    ErrorCode code = ErrorCode::Invalid;
    QString detail;  // for the log: never shown raw to the user, never holds a token
    int status = 0;  // the HTTP status where one was received
    QString serviceCode{};  // the service's own error code ("invalid_credentials", "413"), where it sent one

    [[nodiscard]] bool isTransient() const { return code == ErrorCode::Network || code == ErrorCode::Timeout; }
};

struct Done {
    friend bool operator==(const Done&, const Done&) = default;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(Error error) : m_state(std::move(error)) {}

    [[nodiscard]] bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const T& value() const& { return std::get<T>(m_state); }
    [[nodiscard]] T& value() & { return std::get<T>(m_state); }
    [[nodiscard]] T&& value() && { return std::get<T>(std::move(m_state)); }
    [[nodiscard]] const Error& error() const { return std::get<Error>(m_state); }

private:
    std::variant<T, Error> m_state;
};

}  // namespace corvane
