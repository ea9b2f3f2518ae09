// The one-time import of captures made before the media library existed.
#include "library/MediaLibrary.h"

#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "foundation/RegularFile.h"
#include "library/MediaPaths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Matching is case-sensitive on the name, while the extension must arrive already in lower case:
// "Recording 1.M4A" passes because the caller hands over "m4a".
bool isCapture(MediaKind kind, const QString& name, const QString& extension)
{
    if (kind == MediaKind::Screenshot)
        return name.startsWith(u"Screenshot "_s) && extension == u"png"_s;
    if (name.startsWith(u"Screen Recording "_s))
        return extension == u"mp4"_s;
    if (name.startsWith(u"Recording "_s))
        return extension == u"mp4"_s || extension == u"m4a"_s;
    return false;
}

}  // namespace

// Runs at most once per index file name, adding records for captures already on disk; the files
// stay where they are.
void MediaLibrary::importExisting(const QStringList& folders)
{
    const QString key = u"library.imported."_s + MediaPaths::indexFileName(m_kind);
    if (m_services.defaults.boolValue(key, false))
        return;
    // Set before the scan, so a scan cut short by quitting is not repeated.
    m_services.defaults.set(key, true);

    QStringList unique;
    for (const QString& folder : folders) {
        // Makes "/a/b/" and "/a/./b" one entry, so a folder given twice is listed once; symbolic
        // links are not resolved.
        const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
        if (!unique.contains(clean))
            unique.append(clean);
    }
    QFileInfoList entries;
    // Only the folder's own entries are listed, not its subfolders. QDir::System also lets FIFOs
    // and devices through, hence the regular-file check below.
    for (const QString& folder : std::as_const(unique))
        entries += QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    // Paths already in the library are skipped, so a capture recorded earlier gets no second
    // record.
    QSet<QString> known;
    for (const Record& record : std::as_const(m_records))
        known.insert(record.path);
    QList<Record> records = m_records;
    QStringList added;
    for (const QFileInfo& entry : std::as_const(entries)) {
        if (!isCapture(m_kind, entry.fileName(), entry.suffix().toLower()))
            continue;
        // A FIFO or a device named like a capture is no capture, and every reader of it would hang.
        if (!RegularFile::isRegular(entry.absoluteFilePath()))
            continue;
        const QString path = entry.absoluteFilePath();
        if (known.contains(path))
            continue;
        known.insert(path);
        const QDateTime born = entry.birthTime();
        // Where the filesystem keeps no birth time, the capture is dated at the import and sorts
        // among the newest.
        const QDateTime created = wholeSecondsUTC(born.isValid() ? born : now());
        Record record;
        record.id = json::newIdentifier();
        record.date = created;
        record.path = path;
        records.append(record);
        added.append(record.id);
    }
    // Newest first; with dates cut to whole seconds ties are likely, and the stable sort keeps
    // existing records ahead of imported ones.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& left, const Record& right) { return left.date > right.date; });
    setRecords(std::move(records));
    save();
    for (const QString& id : std::as_const(added))
        report(id);
    // Covers every recording still without a length, not just the imported ones.
    if (m_kind == Kind::Recording) {
        for (const Record& record : std::as_const(m_records)) {
            if (!record.seconds)
                loadDuration(record.id);
        }
    }
}

}  // namespace corvane
