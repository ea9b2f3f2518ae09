/*
 * Makes and recognises the random text used in links. make() fills a fixed buffer from the given
 * source and encodes it, and isSlug() checks length and alphabet only, not whether such a link
 * exists.
 */
#include "backend/SyncSlug.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace corvane {

bool SyncSlug::systemRandom(QByteArray& bytes)
{
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, static_cast<size_t>(bytes.size() - filled), 0);
        // A signal interrupted the call before any byte came, so it is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        filled += got;
    }
    return true;
}

Result<QString> SyncSlug::make(const RandomSource& source)
{
    QByteArray bytes(byteCount, '\0');
    if (!source || !source(bytes) || bytes.size() != byteCount)
        return Error{ErrorCode::Invalid, u"the secure random generator failed"_s};
    // 16 bytes are 128 bits: 21 characters carry 126 and a 22nd the last two, which matches length
    // once the padding is dropped.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool SyncSlug::isSlug(const QString& text)
{
    return text.size() == length && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                      c == u'_';
           });
}

}  // namespace corvane
