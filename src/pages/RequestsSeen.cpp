#include "pages/RequestsSeen.h"

#include "foundation/Defaults.h"

#include <QStringList>
#include <QUuid>

#include <algorithm>

namespace corvane {

namespace {

// Already in the form the set keeps: 8-4-4-4-12 upper-case hex digits. Most stored entries are,
// and taking those as they are spares a parse and a new string for each of thousands.
bool isCanonicalIdentifier(QStringView text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

constexpr QStringView nilIdentifier = u"00000000-0000-0000-0000-000000000000";

// The set read or written last, with the very list it was read from or written as, held so it
// cannot be another list at the same place: each opening of the page reads the same thousands of ids
// again, and the page's own set is what it wrote when it last closed.
struct Read {
    QVariantList entries;
    QSet<QString> seen;
};
thread_local Read last;

}  // namespace

QSet<QString> RequestsSeen::load(const Defaults& defaults)
{
    QSet<QString> seen;
    if (defaults.kind(key) != Defaults::Kind::Array)
        return seen;
    const QVariantList entries = defaults.array(key);
    if (!entries.isEmpty() && entries.constData() == last.entries.constData() && entries.size() == last.entries.size())
        return last.seen;
    seen.reserve(entries.size());
    for (const QVariant& entry : entries) {
        if (entry.typeId() != QMetaType::QString)
            continue;
        QString text = entry.toString();
        if (isCanonicalIdentifier(text)) {
            if (text != nilIdentifier)
                seen.insert(std::move(text));
            continue;
        }
        const QUuid id = QUuid::fromString(text);
        if (!id.isNull())
            seen.insert(id.toString(QUuid::WithoutBraces).toUpper());
    }
    last = {entries, seen};
    return seen;
}

void RequestsSeen::save(Defaults& defaults, const QSet<QString>& seen)
{
    QStringList ids(seen.cbegin(), seen.cend());
    std::sort(ids.begin(), ids.end());  // no meaning, but a stable file
    QVariantList list;
    list.reserve(ids.size());
    bool readsBackAsIs = true;  // every id kept by load as it is
    for (const QString& id : std::as_const(ids)) {
        list.append(id);
        readsBackAsIs = readsBackAsIs && isCanonicalIdentifier(id) && id != nilIdentifier;
    }
    defaults.set(key, list);
    if (const QVariantList stored = defaults.array(key);
        readsBackAsIs && !list.isEmpty() && stored.constData() == list.constData())
        last = {stored, seen};
}

bool RequestsSeen::isStored(const Defaults& defaults)
{
    return defaults.contains(key);
}

}  // namespace corvane
