#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvane {

// The failures of gateway calls and of realtime recognition. They travel as an Error whose detail is
// the description below, so callers log and show them like any other error.
class DictationError {
public:
    enum class Kind { Server, Http, SignedOut, Timeout };

    [[nodiscard]] static DictationError server(QString message) { return {Kind::Server, std::move(message), 0, {}}; }
    [[nodiscard]] static DictationError http(int status, QString body) { return {Kind::Http, {}, status, std::move(body)}; }
    [[nodiscard]] static DictationError signedOut() { return {Kind::SignedOut, {}, 0, {}}; }
    [[nodiscard]] static DictationError timeout() { return {Kind::Timeout, {}, 0, {}}; }
    // http() with the start of a reply body, cut at limit bytes.
    [[nodiscard]] static DictationError http(int status, const QByteArray& body, qsizetype limit = 200);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] const QString& body() const { return m_body; }

    // "servidor: …", "HTTP 401: …", "sem Conta: entre pra usar a IA", "o ASR não respondeu a tempo".
    [[nodiscard]] QString description() const;
    // Server → Server, Http → BadReply (with the status), SignedOut → Unauthorized, Timeout → Timeout.
    [[nodiscard]] Error toError() const;
    operator Error() const { return toError(); }  // NOLINT: reads as the throw of the original design
    // The gateway failure an Error carries, when it carries one.
    [[nodiscard]] static std::optional<DictationError> from(const Error& error);

    // The first limit bytes of body as text. Invalid UTF-8 is replaced, and a character cut at the
    // limit is dropped whole rather than left as a broken sequence.
    [[nodiscard]] static QString bodyPrefix(const QByteArray& body, qsizetype limit = 200);

    friend bool operator==(const DictationError&, const DictationError&) = default;

private:
    DictationError(Kind kind, QString message, int status, QString body)
        : m_kind(kind), m_message(std::move(message)), m_status(status), m_body(std::move(body))
    {
    }

    Kind m_kind;
    QString m_message;
    int m_status;
    QString m_body;
};

}  // namespace corvane
