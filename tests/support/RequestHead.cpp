/*
 * Splits a request head into its parts once the empty line that ends it is in the buffer; until
 * then the caller has to try again with more bytes.
 */
#include "support/RequestHead.h"

#include <QList>

namespace corvane::test {

std::optional<RequestHead> parseRequestHead(const QByteArray& buffer)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    RequestHead head;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    head.method = requestLine.value(0);
    head.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            head.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    head.bodyStart = headEnd + 4;
    head.contentLength = head.headers.value("content-length", "0").toLongLong();
    return head;
}

}  // namespace corvane::test
