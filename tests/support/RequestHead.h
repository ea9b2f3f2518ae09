#pragma once

#include <QByteArray>
#include <QMap>

#include <optional>

namespace corvane::test {

// The head of an HTTP request, as the loopback test servers read it.
struct RequestHead {
    QByteArray method;
    QByteArray path;                       // with the query
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    qsizetype bodyStart = 0;               // where the body begins in the buffer
    qint64 contentLength = 0;

    // True once the buffer holds the whole body as well.
    [[nodiscard]] bool isCompleteIn(const QByteArray& buffer) const { return buffer.size() >= bodyStart + contentLength; }
};

// The head at the start of buffer; nullopt until all of it has arrived.
[[nodiscard]] std::optional<RequestHead> parseRequestHead(const QByteArray& buffer);

}  // namespace corvane::test
