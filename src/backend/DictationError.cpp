/*
 * Carries gateway and recognition failures inside the general Error and gets them back out of it.
 * toError() puts the readable text in detail and one of four marks in serviceCode; from() chooses
 * the kind by that mark and cuts the known prefix off detail to recover the message or body. The
 * wording in description() is thus one half of a round trip, and a changed prefix must change in
 * from() too.
 */
#include "backend/DictationError.h"

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Marks an Error as a gateway failure of one kind, so from() can read it back.
const QString serverMark = u"dictation.server"_s;
const QString httpMark = u"dictation.http"_s;
const QString signedOutMark = u"dictation.signedOut"_s;
const QString timeoutMark = u"dictation.timeout"_s;

// Used by both description() and from(), which drops exactly this many characters: "servidor:
// falha" gives back "falha".
const QString serverPrefix = u"servidor: "_s;

bool isContinuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

DictationError DictationError::http(int status, const QByteArray& body, qsizetype limit)
{
    return http(status, bodyPrefix(body, limit));
}

QString DictationError::bodyPrefix(const QByteArray& body, qsizetype limit)
{
    if (body.size() <= limit)
        return QString::fromUtf8(body);
    if (limit <= 0)
        return {};
    qsizetype end = limit;
    // This is the first byte left out, in range because size exceeds limit. With limit 200 and a
    // two-byte character at 199 and 200, lead stays at 199 and end becomes 199.
    if (isContinuation(body.at(end))) {
        // The limit cuts through a character: leave that character out whole. A valid one starts
        // at most three bytes back; anything longer was invalid already and gets replaced.
        qsizetype lead = end - 1;
        while (lead > 0 && lead > end - 4 && isContinuation(body.at(lead)))
            --lead;
        if (static_cast<unsigned char>(body.at(lead)) >= 0xC0)
            end = lead;
    }
    return QString::fromUtf8(body.left(end));
}

QString DictationError::description() const
{
    switch (m_kind) {
    case Kind::Server: return serverPrefix + m_message;
    // The body goes in last, so a "%1" within it is not taken for a placeholder.
    case Kind::Http: return u"HTTP %1: %2"_s.arg(m_status).arg(m_body);
    case Kind::SignedOut: return u"sem Conta: entre pra usar a IA"_s;
    case Kind::Timeout: return u"o ASR não respondeu a tempo"_s;
    }
    return {};
}

Error DictationError::toError() const
{
    switch (m_kind) {
    case Kind::Server: return Error{ErrorCode::Server, description(), 0, serverMark};
    case Kind::Http: return Error{ErrorCode::BadReply, description(), m_status, httpMark};
    case Kind::SignedOut: return Error{ErrorCode::Unauthorized, description(), 0, signedOutMark};
    case Kind::Timeout: return Error{ErrorCode::Timeout, description(), 0, timeoutMark};
    }
    return {};
}

std::optional<DictationError> DictationError::from(const Error& error)
{
    if (error.serviceCode == serverMark)
        return server(error.detail.mid(serverPrefix.size()));
    if (error.serviceCode == httpMark) {
        // Rebuilt because its length depends on the status: "HTTP 401: " takes ten characters off.
        const QString prefix = u"HTTP %1: "_s.arg(error.status);
        return http(error.status, error.detail.mid(prefix.size()));
    }
    if (error.serviceCode == signedOutMark)
        return signedOut();
    if (error.serviceCode == timeoutMark)
        return timeout();
    return std::nullopt;
}

}  // namespace corvane
