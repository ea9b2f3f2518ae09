/*
 * Checks that reading and copying take regular files only, and that a move between file systems
 * leaves one whole file behind whether it succeeds or fails. One fixture fills a temporary folder
 * with entries of different kinds, the other sets up two small disks. The tests look at the
 * returned result and then at the disk, since a refused call must also leave no debris and no
 * damage.
 */
#include "foundation/AtomicFile.h"
#include "foundation/FileMoves.h"
#include "foundation/RegularFile.h"

#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace corvane;

namespace {

// A missing file and an empty one both give empty bytes, so the tests check existence separately.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT only leaves this helper, not the test that called it. The file is closed on
// return, so the bytes are there for the next reader.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What readers find where a file of theirs is expected. A FIFO with no writer would block a plain
// open() forever and /dev/zero never ends: both are refused at once, unread.
class OutsideEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkfifo(QFile::encodeName(path(u"fifo"_s)).constData(), 0600), 0);
        ASSERT_TRUE(QFile::link(u"/dev/zero"_s, path(u"zero"_s)));
        ASSERT_TRUE(QFile::link(path(u"nowhere"_s), path(u"dangling"_s)));
        ASSERT_TRUE(QDir().mkpath(path(u"folder"_s)));
        writeBytes(path(u"file"_s), "{\"a\":1}");
        ASSERT_TRUE(QFile::link(path(u"file"_s), path(u"link"_s)));
        // Sparse: larger than any JSON file of ours without taking the room.
        writeBytes(path(u"huge"_s), {});
        // One byte over the bound is the smallest size to be refused. truncate() needs an existing
        // file, hence the empty write before it.
        ASSERT_EQ(::truncate(QFile::encodeName(path(u"huge"_s)).constData(), RegularFile::jsonLimit + 1), 0);
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    QTemporaryDir folder;
};

// The error code tells two situations apart: NotFound when the path leads to nothing, as with a
// dangling link, and Storage when something is there but is not a regular file or is too large.
TEST_F(OutsideEntries, OnlyRegularFilesWithinTheBoundAreRead)
{
    const struct {
        const char* name;
        std::optional<ErrorCode> refused;  // none: read
    } cases[] = {
        {"file", std::nullopt},
        {"link", std::nullopt},  // a link to a regular file is that file
        {"fifo", ErrorCode::Storage},
        {"zero", ErrorCode::Storage},
        {"folder", ErrorCode::Storage},
        {"dangling", ErrorCode::NotFound},
        {"missing", ErrorCode::NotFound},
        {"huge", ErrorCode::Storage},
    };
    for (const auto& [name, refused] : cases) {
        SCOPED_TRACE(name);
        const Result<QByteArray> read = readFile(path(QString::fromLatin1(name)));
        if (!refused) {
            ASSERT_TRUE(read.ok()) << read.error().detail.toStdString();
            EXPECT_EQ(read.value(), "{\"a\":1}");
            continue;
        }
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().code, *refused);
    }
    EXPECT_EQ(QFileInfo(path(u"huge"_s)).size(), RegularFile::jsonLimit + 1) << "a refused file stays as it was";
    // The bound is inclusive: a file of exactly that size is read.
    EXPECT_TRUE(readFile(path(u"huge"_s), RegularFile::jsonLimit + 1).ok()) << "the bound is the caller's";
    EXPECT_FALSE(RegularFile::isRegular(path(u"fifo"_s)));
    EXPECT_FALSE(RegularFile::isRegular(path(u"zero"_s)));
    EXPECT_TRUE(RegularFile::isRegular(path(u"link"_s)));
}

// A refused copy must not leave an empty destination behind either. A link is followed, so its
// copy holds the target's bytes.
TEST_F(OutsideEntries, NothingButARegularFileIsCopied)
{
    for (const char* name : {"fifo", "zero", "dangling"}) {
        SCOPED_TRACE(name);
        const QString copy = path(QString::fromLatin1(name) + u".copy"_s);
        EXPECT_FALSE(copyExclusive(path(QString::fromLatin1(name)), copy).ok());
        EXPECT_FALSE(QFileInfo::exists(copy));
    }
    ASSERT_TRUE(copyExclusive(path(u"link"_s), path(u"file.copy"_s)).ok());
    EXPECT_EQ(bytesOf(path(u"file.copy"_s)), "{\"a\":1}");
}

// Two small file systems of their own: a rename between them fails with EXDEV.
class FileMoves : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running, so without the two mounts nothing is
    // tested against a single file system by mistake.
    void SetUp() override
    {
        if (!from.isOwnFileSystem() || !to.isOwnFileSystem())
            GTEST_SKIP() << "mounting needs root";
        writeBytes(source, QByteArray(200 * 1024, 's'));
    }

    // The order of these members matters: the disks' folders lie in scratch and the paths are
    // built from the disks. Destruction runs backwards, so both disks go before the folder that
    // holds them.
    QTemporaryDir scratch;
    test::SmallDisk from{scratch.filePath(u"from"_s), 1 << 20};
    test::SmallDisk to{scratch.filePath(u"to"_s), 1 << 20};
    QString source = from.folder() + u"/part-1.mp4"_s;
    QString destination = to.folder() + u"/Screen Recording.mp4"_s;
};

TEST_F(FileMoves, AMoveToAnotherFileSystemCopiesThenRemovesTheSource)
{
    ASSERT_TRUE(moveExclusive(source, destination).ok());
    EXPECT_EQ(bytesOf(destination), QByteArray(200 * 1024, 's'));
    EXPECT_FALSE(QFileInfo::exists(source));
}

TEST_F(FileMoves, AMoveNeverReplacesAFileAndAHalfCopyIsDeleted)
{
    // With the name taken, the move has to fail and leave the other file's bytes alone. That file
    // is then removed so that the second move fails for lack of room and not because of the name.
    writeBytes(destination, "theirs");
    EXPECT_FALSE(moveExclusive(source, destination).ok());
    EXPECT_EQ(bytesOf(destination), "theirs");
    ASSERT_TRUE(QFile::remove(destination));

    // The other disk fills during the copy.
    writeBytes(to.folder() + u"/taken"_s, QByteArray(900 * 1024, 't'));
    // 900 KiB of the 1 MiB disk are taken, which leaves at most 124 KiB for a source of 200 KiB.
    // The source may go only after a complete copy, so here it must still be whole.
    EXPECT_FALSE(moveExclusive(source, destination).ok());
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_EQ(bytesOf(source), QByteArray(200 * 1024, 's'));
}

}  // namespace
