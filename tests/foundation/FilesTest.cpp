/*
 * Exercises the file layer against a real temporary folder: atomic writes, opening for writing,
 * removal, replacement and setting damaged files aside. The tests put regular files, links, FIFOs
 * or folders at a path, call one operation, and then inspect the entry, its neighbours and a
 * separate outside folder that must stay unchanged. Entries are examined with lstat or isSymLink
 * where following a link would hide the answer. Short tests of the application folders, the locked
 * container and the log sink close the file. File size limit, umask and log sink are shared by the
 * whole process, so tests that change them put them back.
 */
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/FileMoves.h"
#include "foundation/FileWrites.h"
#include "foundation/Locked.h"
#include "foundation/Log.h"

#include "support/TemporaryRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace corvane;

namespace {

// Makes every write past `bytes` fail with EFBIG, even for root, for the life of the object.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Saved first, because the destructor restores this value and the new limit reuses its
        // hard part.
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // Going over the limit raises SIGXFSZ, whose default action ends the process. Ignored, it
        // lets the write call return an error instead.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. An unprivileged process cannot raise a hard limit again,
        // so lowering that one would make the change permanent.
        rlimit limit{bytes, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the signal handler; in the other order there would be a
        // moment when an oversized write could kill the process.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_saved{};
    void (*m_previousHandler)(int) = nullptr;
};

}  // namespace

class AtomicFile : public test::WithTemporaryRoot {};

TEST_F(AtomicFile, WritesThroughMissingFoldersAndReadsBack)
{
    const QString path = root.path() + u"/a/b/c/record.json"_s;
    ASSERT_TRUE(writeFileAtomically(path, "first").ok());
    ASSERT_TRUE(writeFileAtomically(path, "second").ok());
    EXPECT_EQ(readFile(path).value(), "second");
    // The second write replaces the first, and the listing shows that neither left a temporary
    // file in the folder.
    EXPECT_EQ(QDir(root.path() + u"/a/b/c"_s).entryList(QDir::Files), QStringList{u"record.json"_s});
    EXPECT_EQ(readFile(root.path() + u"/missing"_s).error().code, ErrorCode::NotFound);
}

TEST_F(AtomicFile, FailedWriteLeavesTheOldFileWhole)
{
    const QString path = root.path() + u"/store.json"_s;
    const QByteArray original(1000, 'o');
    ASSERT_TRUE(writeFileAtomically(path, original).ok());
    {
        // The limit applies to every file the process writes, so it lives only for this block. The
        // original 1000 bytes fit below 4096; the 65536 new bytes do not, so this write fails
        // partway.
        FileSizeLimit limit(4096);
        const auto result = writeFileAtomically(path, QByteArray(64 * 1024, 'n'));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, ErrorCode::Storage);
    }
    EXPECT_EQ(readFile(path).value(), original);
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files), QStringList{u"store.json"_s});  // no temporary left behind
}

// What stands where the file goes is replaced, never written through, and kept beside the new file.
TEST_F(AtomicFile, ReplacesALinkAFifoOrADeviceInsteadOfWritingThroughIt)
{
    const QString outside = root.path() + u"/outside"_s;
    // This write also creates the outside folder, which mkfifo on the next line needs.
    ASSERT_TRUE(writeFileAtomically(outside + u"/file"_s, "outside").ok());
    ASSERT_EQ(::mkfifo(QFile::encodeName(outside + u"/fifo"_s).constData(), 0600), 0);
    const struct {
        const char* label;
        QString linkTarget;  // empty: a FIFO of its own at the path
    } cases[] = {
        {"a link to a file outside", outside + u"/file"_s},
        {"a link to a FIFO", outside + u"/fifo"_s},
        {"a link to a device", u"/dev/null"_s},
        {"a dangling link", outside + u"/missing"_s},
        {"a FIFO", QString()},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        // The label becomes a folder name, such as "a-FIFO", so each case has its own folder and
        // the entry counts below concern that case alone.
        const QString folder = root.path() + u"/data/"_s + QString::fromLatin1(each.label).replace(u' ', u'-');
        const QString path = folder + u"/state.json"_s;
        ASSERT_TRUE(QDir().mkpath(folder));
        const QByteArray name = QFile::encodeName(path);
        // An empty link target selects the FIFO; otherwise a link is made. Both calls return 0 on
        // success.
        ASSERT_EQ(each.linkTarget.isEmpty() ? ::mkfifo(name.constData(), 0600)
                                            : ::symlink(QFile::encodeName(each.linkTarget).constData(), name.constData()),
                  0);
        QStringList lines;
        Log::setSink([&](Log::Level, const QString& line) { lines << line; });
        ASSERT_TRUE(writeFileAtomically(path, "new").ok());
        Log::setSink({});

        EXPECT_EQ(readFile(outside + u"/file"_s).value(), "outside");
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_EQ(readFile(path).value(), "new");
        // QDir leaves FIFOs and dangling links out of a listing unless System is given, so without
        // it the set-aside entry could be missed.
        const QStringList aside = QDir(folder).entryList({u"state.json.unreadable-*"_s}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        if (!each.linkTarget.isEmpty()) {
            // The link itself was set aside: it still names the same target, whether or not that
            // target exists.
            EXPECT_EQ(QFile::symLinkTarget(folder + u'/' + aside.first()), each.linkTarget);
        }
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().startsWith(u"files: "_s + path)) << lines.first().toStdString();
        // The two entries are the new file and the one set aside.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), 2)
            << "no temporary file is left";
    }
    // The listing has no "missing" entry, so writing over the dangling link did not create its
    // target.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{u"fifo"_s, u"file"_s}));
}

TEST_F(AtomicFile, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask)
{
    const QString path = root.path() + u"/private.json"_s;
    ASSERT_TRUE(writeFileAtomically(path, "first").ok());
    // Narrowed to 0600 by hand, so that the check after the second write can tell a kept mode from
    // one newly derived from the umask.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(writeFileAtomically(path, "second").ok());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A fixed umask makes the result independent of the environment: 0666 without the bits of 022
    // is 0644.
    const mode_t saved = ::umask(022);
    ASSERT_TRUE(writeFileAtomically(root.path() + u"/fresh.json"_s, "x").ok());
    ::umask(saved);
    ASSERT_EQ(::stat(QFile::encodeName(root.path() + u"/fresh.json"_s).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// A store whose file was damaged keeps the original aside once, even when the first save fails to
// reach the disk.
TEST_F(AtomicFile, AStoredFileKeepsADamagedOriginalAsideOnce)
{
    const QString path = root.path() + u"/list.json"_s;
    const QDateTime now(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    ASSERT_TRUE(writeFileAtomically(path, "[{").ok());
    StoredFile file(path, u"test"_s);
    // Loading succeeds because the bytes can be read; that they are not a valid list is for the
    // caller to find out and report through markDamaged.
    ASSERT_TRUE(file.load().ok());
    file.markDamaged(u"not a list"_s);
    // The first save after the mark keeps the original and clears the mark, so the second save
    // only replaces the content.
    ASSERT_TRUE(file.save("[]", now).ok());
    ASSERT_TRUE(file.save("[1]", now).ok());
    EXPECT_FALSE(file.isDamaged());
    EXPECT_EQ(readFile(path).value(), "[1]");
    EXPECT_EQ(readFile(path + u".unreadable-20260101T090000Z"_s).value(), "[{");
    // Both saves use the same time, so a second copy would have received a numbered name that this
    // pattern also matches. One match means one copy.
    EXPECT_EQ(QDir(root.path()).entryList({u"list.json.unreadable-*"_s}).size(), 1);

    StoredFile missing(root.path() + u"/missing.json"_s, u"test"_s);
    // A file that does not exist is reported as NotFound and does not count as damaged, so there
    // is nothing to keep aside.
    EXPECT_EQ(missing.load().error().code, ErrorCode::NotFound);
    EXPECT_FALSE(missing.isDamaged());
}

// A removal inside the data folder takes a link away, never what it points to, at the top or below.
TEST_F(AtomicFile, RemoveTreeRemovesLinksNotWhatTheyPointTo)
{
    const QString elsewhere = root.path() + u"/elsewhere"_s;
    ASSERT_TRUE(writeFileAtomically(elsewhere + u"/a/file"_s, "kept").ok());
    const QString tree = root.path() + u"/data/tree"_s;
    ASSERT_TRUE(writeFileAtomically(tree + u"/own/file"_s, "own").ok());
    // The link sits inside the tree beside an ordinary file, so the recursive removal has to tell
    // the two apart as it descends.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(tree + u"/inner-link"_s).constData()), 0);
    const QString topLink = root.path() + u"/data/top-link"_s;
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(topLink).constData()), 0);

    EXPECT_TRUE(removeTree(topLink));
    EXPECT_TRUE(removeTree(tree));
    // Removing what is not there counts as success, so callers need no check beforehand.
    EXPECT_TRUE(removeTree(root.path() + u"/data/never-there"_s));

    EXPECT_FALSE(QFileInfo(topLink).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(readFile(elsewhere + u"/a/file"_s).value(), "kept");
}

// Each way of opening a file for writing, against what may stand at its path: a regular file is used as
// it is; anything else is set aside unread and a new regular file takes its place, or, for a file that
// must be new, the open fails and the entry stays. Nothing a link points to is touched.
TEST_F(AtomicFile, OpensForWritingOnlyARegularFileOfItsOwn)
{
    const QString outside = root.path() + u"/outside"_s;
    ASSERT_TRUE(writeFileAtomically(outside + u"/file"_s, "outside").ok());
    ASSERT_EQ(::mkfifo(QFile::encodeName(outside + u"/fifo"_s).constData(), 0600), 0);
    // The kinds of entry that may stand at the path before it is opened. Nothing and RegularFile
    // are the two that leave no set-aside entry.
    enum class Standing { Nothing, RegularFile, LinkToFile, LinkToFifo, DanglingLink, Fifo, Folder };
    const struct {
        const char* label;
        Standing standing;
    } standings[] = {
        {"nothing", Standing::Nothing},          {"a regular file", Standing::RegularFile},
        {"a link to a file outside", Standing::LinkToFile}, {"a link to a FIFO", Standing::LinkToFifo},
        {"a dangling link", Standing::DanglingLink}, {"a FIFO", Standing::Fifo},
        {"a folder", Standing::Folder},
    };
    // Each opening is tried over each standing entry, 4 times 7 combinations. Over "older", Append
    // gives "oldernew", Empty truncates and leaves "new", and InPlace overwrites the first three
    // bytes and keeps "er", giving "newer". Exclusive needs no expected content, since it fails
    // over an existing file.
    const struct {
        const char* label;
        WriteOpening how;
        QByteArray afterOld;  // what "new" written into a regular file holding "older" leaves
    } openings[] = {
        {"append", WriteOpening::Append, "oldernew"},
        {"empty", WriteOpening::Empty, "new"},
        {"in place", WriteOpening::InPlace, "newer"},
        {"exclusive", WriteOpening::Exclusive, {}},
    };
    int count = 0;
    for (const auto& opening : openings) {
        for (const auto& standing : standings) {
            SCOPED_TRACE(std::string(opening.label) + " over " + standing.label);
            // The counter gives each combination a fresh folder, so set-aside entries from earlier
            // passes cannot be counted.
            const QString folder = root.path() + u"/data/"_s + QString::number(++count);
            const QString path = folder + u"/file"_s;
            const QByteArray name = QFile::encodeName(path);
            ASSERT_TRUE(QDir().mkpath(folder));
            switch (standing.standing) {
            case Standing::Nothing: break;
            case Standing::RegularFile: ASSERT_TRUE(writeFileAtomically(path, "older").ok()); break;
            case Standing::LinkToFile: ASSERT_EQ(::symlink(QFile::encodeName(outside + u"/file"_s).constData(), name.constData()), 0); break;
            case Standing::LinkToFifo: ASSERT_EQ(::symlink(QFile::encodeName(outside + u"/fifo"_s).constData(), name.constData()), 0); break;
            case Standing::DanglingLink: ASSERT_EQ(::symlink(QFile::encodeName(outside + u"/none"_s).constData(), name.constData()), 0); break;
            case Standing::Fifo: ASSERT_EQ(::mkfifo(name.constData(), 0600), 0); break;
            // Writing a file below the path creates the path itself as a folder that is not empty.
            case Standing::Folder: ASSERT_TRUE(writeFileAtomically(path + u"/inside"_s, "inside").ok()); break;
            }
            struct stat before {};
            // lstat looks at the entry itself, so a dangling link counts as standing here; stat
            // would follow it and report that nothing exists.
            const bool stood = ::lstat(name.constData(), &before) == 0;

            // A plain write-only open of a FIFO without a reader blocks, so an opening that did
            // not check the entry first could hang the test here.
            const Result<int> opened = openForWriting(path, opening.how);
            if (opened) {
                EXPECT_EQ(::write(opened.value(), "new", 3), 3);
                ::close(opened.value());
            }

            EXPECT_EQ(readFile(outside + u"/file"_s).value(), "outside");
            // Opening over the dangling link must not create the file the link names.
            EXPECT_FALSE(QFileInfo::exists(outside + u"/none"_s));
            const QStringList aside = QDir(folder).entryList({u"file.unreadable-*"_s}, QDir::AllEntries | QDir::System);
            // Exclusive over an empty place goes on to the common checks below; over any standing
            // entry, even a regular file, it must fail with EEXIST.
            if (opening.how == WriteOpening::Exclusive && stood) {
                ASSERT_FALSE(opened.ok());
                EXPECT_EQ(opened.error().status, EEXIST);
                struct stat after {};
                ASSERT_EQ(::lstat(name.constData(), &after), 0);
                // An equal inode number shows it is the same entry, not a new one under the old
                // name.
                EXPECT_EQ(after.st_ino, before.st_ino) << "the entry stays as it was";
                EXPECT_TRUE(aside.isEmpty());
                continue;
            }
            ASSERT_TRUE(opened.ok()) << opened.error().detail.toStdString();
            struct stat after {};
            ASSERT_EQ(::lstat(name.constData(), &after), 0);
            EXPECT_TRUE(S_ISREG(after.st_mode));
            const bool wasRegular = standing.standing == Standing::RegularFile;
            // Only a regular file contributes old content; in the other cases the new file holds
            // just the three bytes written.
            EXPECT_EQ(readFile(path).value(), wasRegular ? opening.afterOld : QByteArray("new"));
            // A link, a FIFO or a folder leaves one set-aside entry; a regular file or an empty
            // place leaves none.
            EXPECT_EQ(aside.size(), stood && !wasRegular ? 1 : 0) << "what stood there is kept beside, unread";
        }
    }
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{u"fifo"_s, u"file"_s}));
}

// A removal takes the entry itself; a rename over a path replaces the entry, never what a link there
// points to, and moves only a regular file.
TEST_F(AtomicFile, RemovesAndReplacesEntriesNeverWhatTheyPointTo)
{
    const QString outside = root.path() + u"/outside/file"_s;
    ASSERT_TRUE(writeFileAtomically(outside, "outside").ok());
    const QString data = root.path() + u"/data"_s;
    ASSERT_TRUE(writeFileAtomically(data + u"/regular"_s, "regular").ok());
    ASSERT_TRUE(writeFileAtomically(data + u"/folder/inside"_s, "inside").ok());
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(data + u"/link"_s).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(data + u"/fifo"_s).constData(), 0600), 0);
    // A folder is refused and stays with its content, while a missing path answers true because
    // the wanted state already holds.
    const struct {
        const char* name;
        bool removed;  // what removeFile answers
        bool remains;  // whether an entry is left at the path
    } removals[] = {
        {"regular", true, false}, {"link", true, false}, {"fifo", true, false},
        {"folder", false, true},  {"missing", true, false},
    };
    for (const auto& row : removals) {
        SCOPED_TRACE(row.name);
        const QString path = data + u'/' + QString::fromLatin1(row.name);
        EXPECT_EQ(removeFile(path), row.removed);
        // exists() follows links and is false for a dangling one, so isSymLink() is asked as well
        // to find any entry left.
        EXPECT_EQ(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), row.remains);
    }
    EXPECT_EQ(readFile(data + u"/folder/inside"_s).value(), "inside");
    EXPECT_EQ(readFile(outside).value(), "outside");

    // Over a link: the link is kept aside, the file it pointed to stays as it was.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(data + u"/target"_s).constData()), 0);
    ASSERT_TRUE(writeFileAtomically(data + u"/written"_s, "written").ok());
    ASSERT_TRUE(replaceFile(data + u"/written"_s, data + u"/target"_s).ok());
    // The target holds the moved content and is no longer a link, so the rename took the place of
    // the link instead of going through it.
    EXPECT_EQ(readFile(data + u"/target"_s).value(), "written");
    EXPECT_FALSE(QFileInfo(data + u"/target"_s).isSymLink());
    EXPECT_EQ(readFile(outside).value(), "outside");
    EXPECT_EQ(QDir(data).entryList({u"target.unreadable-*"_s}, QDir::AllEntries | QDir::System).size(), 1);
    // A link given as the file to move is no file of ours: refused, and nothing moves.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(data + u"/source-link"_s).constData()), 0);
    EXPECT_FALSE(replaceFile(data + u"/source-link"_s, data + u"/target"_s).ok());
    // The target still holds the content of the earlier replacement, so the refused move did not
    // disturb it.
    EXPECT_EQ(readFile(data + u"/target"_s).value(), "written");
    EXPECT_TRUE(QFileInfo(data + u"/source-link"_s).isSymLink());
}

// Setting aside keeps a regular file where it stands (a whole new one replaces it later); moving aside
// frees the place of whatever stood there, a regular file too, for a folder to go there. Neither reads
// nor follows a link or a FIFO.
TEST_F(AtomicFile, SettingAsideCopiesARegularFileAndMovingAsideFreesItsPlace)
{
    const QString outside = root.path() + u"/outside/file"_s;
    ASSERT_TRUE(writeFileAtomically(outside, "outside").ok());
    const QString data = root.path() + u"/data"_s;
    const QDateTime now(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    // Creates the chosen kind of entry at the path; any name other than "regular" or "link" gives
    // a FIFO. The lambda returns nothing because the ASSERT macros need a void function.
    const auto place = [&](const char* kind, const QString& path) {
        if (qstrcmp(kind, "regular") == 0)
            ASSERT_TRUE(writeFileAtomically(path, "regular").ok());
        else if (qstrcmp(kind, "link") == 0)
            ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(path).constData()), 0);
        else
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    };
    // Both operations run over the three kinds. The "-set" and "-moved" suffixes keep the paths
    // apart, so each first call finds its set-aside name free.
    for (const bool moving : {false, true}) {
        for (const char* kind : {"regular", "link", "fifo"}) {
            SCOPED_TRACE(std::string(moving ? "moved: " : "set: ") + kind);
            const QString path = data + u'/' + QString::fromLatin1(kind) + (moving ? u"-moved"_s : u"-set"_s);
            ASSERT_TRUE(QDir().mkpath(data));
            place(kind, path);
            const Result<QString> first = moving ? moveAside(path, now) : setAside(path, now);
            ASSERT_TRUE(first.ok()) << first.error().detail.toStdString();
            // Both operations return the full path of the set-aside entry, built from the original
            // path and the time passed in.
            EXPECT_EQ(first.value(), path + u".unreadable-20260101T090000Z"_s);
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(first.value()).constData(), &info), 0);
            const bool regular = qstrcmp(kind, "regular") == 0;
            // The entry keeps its type: a link is set aside as a link and a FIFO as a FIFO, which
            // lstat can show without opening either.
            EXPECT_EQ(S_ISREG(info.st_mode), regular);
            EXPECT_EQ(S_ISLNK(info.st_mode), qstrcmp(kind, "link") == 0);
            if (regular)
                EXPECT_EQ(readFile(first.value()).value(), "regular");
            // Only setAside on a regular file leaves the original standing; in the other five
            // combinations the path is free afterwards.
            const bool stays = regular && !moving;
            EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info) == 0, stays);
            if (stays) {
                // A second look finds the copy's name taken and takes the next.
                EXPECT_EQ(setAside(path, now).value(), path + u".unreadable-20260101T090000Z-2"_s);
            } else {
                // The first call emptied the place, so a second one has nothing to move and
                // reports NotFound.
                EXPECT_EQ(moveAside(path, now).error().code, ErrorCode::NotFound);
            }
        }
    }
    EXPECT_EQ(readFile(outside).value(), "outside");
}

TEST(AppPaths, FoldersMoveBelowTheOverrideAndTemporaryIsPrivate)
{
    // The root must exist before the folder functions below are called, because they are expected
    // to answer with paths beneath it.
    test::TemporaryRoot root;
    for (const QString& folder : {AppPaths::dataFolder(), AppPaths::cacheFolder(), AppPaths::configFolder(),
                                  AppPaths::temporaryFolder(), AppPaths::dataSubfolder(u"Cloud"_s)}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_TRUE(folder.startsWith(root.path()));
        EXPECT_TRUE(QFileInfo(folder).isDir());
    }
    struct stat info{};
    ASSERT_EQ(stat(QFile::encodeName(AppPaths::temporaryFolder()).constData(), &info), 0);
    // Only the owner may read, write or enter the temporary folder; group and others have no
    // access.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Locked, SerialisesEveryAccess)
{
    Locked<std::vector<int>> shared;
    std::vector<std::thread> threads;
    // Each thread takes t by value, because the loop variable changes while the threads run, but
    // shares the container by reference.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 10000; ++i)
                shared.withLock([&](auto& values) { values.push_back(t); });
        });
    // Joining makes sure that every push has finished before the size is read and that no thread
    // outlives the container it uses.
    for (auto& thread : threads)
        thread.join();
    // Four threads with 10000 pushes each make 40000. Unguarded pushes into one vector would be a
    // data race that could lose elements or corrupt it.
    EXPECT_EQ(shared.withLock([](const auto& values) { return values.size(); }), 40000u);
}

TEST(Log, LinesReachTheInstalledSink)
{
    QStringList lines;
    Log::setSink([&lines](Log::Level, const QString& line) { lines.append(line); });
    Log::info(u"sync: não deu pra baixar x"_s);
    // The sink refers to the local list, so it is removed before the test returns.
    Log::setSink({});
    // Comparing the whole list requires exactly one line, with the accented text unchanged and
    // nothing added to it.
    EXPECT_EQ(lines, QStringList{u"sync: não deu pra baixar x"_s});
}
