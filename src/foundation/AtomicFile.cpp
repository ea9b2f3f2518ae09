/*
 * Moves whole files between memory and disk: writes go through an AtomicFileWriter, reads through
 * a RegularFile with a size limit. StoredFile adds a damaged flag on top, raised by load() or by
 * its caller and lowered by a successful save(), and that flag decides whether save() sets the old
 * file aside first.
 */
#include "foundation/AtomicFile.h"

#include "foundation/Log.h"

using namespace Qt::StringLiterals;

namespace corvane {

Result<Done> writeFileAtomically(const QString& path, const QByteArray& contents)
{
    Result<AtomicFileWriter> writer = AtomicFileWriter::begin(path);
    if (!writer)
        return writer.error();
    if (Result<Done> written = writer.value().write(contents); !written)
        return written;
    return writer.value().commit();
}

Result<QByteArray> readFile(const QString& path, std::int64_t maximumBytes)
{
    Result<RegularFile> file = RegularFile::open(path);
    if (!file)
        return file.error();
    return file.value().readAll(maximumBytes);
}

StoredFile::StoredFile(QString path, QString area) : m_path(std::move(path)), m_area(std::move(area)) {}

Result<QByteArray> StoredFile::load(std::int64_t maximumBytes)
{
    Result<QByteArray> bytes = readFile(m_path, maximumBytes);
    // A missing file is no damage: there is nothing on disk to keep aside.
    if (!bytes && bytes.error().code != ErrorCode::NotFound)
        markDamaged(bytes.error().detail);
    return bytes;
}

void StoredFile::markDamaged(const QString& reason)
{
    m_damaged = true;
    Log::error(u"%1: cannot read %2 (%3); it is kept aside before it is replaced"_s.arg(m_area, m_path, reason));
}

Result<Done> StoredFile::save(const QByteArray& contents, const QDateTime& now)
{
    Result<Done> written = m_damaged ? replaceDamagedFile(m_path, contents, now, m_area)
                                     : writeFileAtomically(m_path, contents);
    // Cleared only on success, so after a failed save the next one takes the set-aside path again.
    if (written)
        m_damaged = false;
    return written;
}

Result<Done> replaceDamagedFile(const QString& path, const QByteArray& contents, const QDateTime& now,
                                const QString& area)
{
    const Result<QString> aside = setAside(path, now);
    // NotFound falls through to the plain write, since nothing there can be lost; any other
    // failure returns before the write.
    if (aside) {
        Log::info(u"%1: %2 kept as %3"_s.arg(area, path, aside.value()));
    } else if (aside.error().code != ErrorCode::NotFound) {
        Log::error(u"%1: cannot keep %2 aside (%3); not written"_s.arg(area, path, aside.error().detail));
        return aside.error();
    }
    return writeFileAtomically(path, contents);
}

}  // namespace corvane
