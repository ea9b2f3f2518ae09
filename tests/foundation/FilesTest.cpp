#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/FileMoves.h"
#include "foundation/Locked.h"
#include "foundation/Log.h"

#include "support/TemporaryRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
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
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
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
    EXPECT_EQ(QDir(root.path() + u"/a/b/c"_s).entryList(QDir::Files), QStringList{u"record.json"_s});
    EXPECT_EQ(readFile(root.path() + u"/missing"_s).error().code, ErrorCode::NotFound);
}

TEST_F(AtomicFile, FailedWriteLeavesTheOldFileWhole)
{
    const QString path = root.path() + u"/store.json"_s;
    const QByteArray original(1000, 'o');
    ASSERT_TRUE(writeFileAtomically(path, original).ok());
    {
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
        const QString folder = root.path() + u"/data/"_s + QString::fromLatin1(each.label).replace(u' ', u'-');
        const QString path = folder + u"/state.json"_s;
        ASSERT_TRUE(QDir().mkpath(folder));
        const QByteArray name = QFile::encodeName(path);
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
        const QStringList aside = QDir(folder).entryList({u"state.json.unreadable-*"_s}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        if (!each.linkTarget.isEmpty()) {
            EXPECT_EQ(QFile::symLinkTarget(folder + u'/' + aside.first()), each.linkTarget);
        }
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().startsWith(u"files: "_s + path)) << lines.first().toStdString();
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), 2)
            << "no temporary file is left";
    }
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{u"fifo"_s, u"file"_s}));
}

TEST_F(AtomicFile, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask)
{
    const QString path = root.path() + u"/private.json"_s;
    ASSERT_TRUE(writeFileAtomically(path, "first").ok());
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(writeFileAtomically(path, "second").ok());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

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
    ASSERT_TRUE(file.load().ok());
    file.markDamaged(u"not a list"_s);
    ASSERT_TRUE(file.save("[]", now).ok());
    ASSERT_TRUE(file.save("[1]", now).ok());
    EXPECT_FALSE(file.isDamaged());
    EXPECT_EQ(readFile(path).value(), "[1]");
    EXPECT_EQ(readFile(path + u".unreadable-20260101T090000Z"_s).value(), "[{");
    EXPECT_EQ(QDir(root.path()).entryList({u"list.json.unreadable-*"_s}).size(), 1);

    StoredFile missing(root.path() + u"/missing.json"_s, u"test"_s);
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
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(tree + u"/inner-link"_s).constData()), 0);
    const QString topLink = root.path() + u"/data/top-link"_s;
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(topLink).constData()), 0);

    EXPECT_TRUE(removeTree(topLink));
    EXPECT_TRUE(removeTree(tree));
    EXPECT_TRUE(removeTree(root.path() + u"/data/never-there"_s));

    EXPECT_FALSE(QFileInfo(topLink).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(readFile(elsewhere + u"/a/file"_s).value(), "kept");
}

TEST(AppPaths, FoldersMoveBelowTheOverrideAndTemporaryIsPrivate)
{
    test::TemporaryRoot root;
    for (const QString& folder : {AppPaths::dataFolder(), AppPaths::cacheFolder(), AppPaths::configFolder(),
                                  AppPaths::temporaryFolder(), AppPaths::dataSubfolder(u"Cloud"_s)}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_TRUE(folder.startsWith(root.path()));
        EXPECT_TRUE(QFileInfo(folder).isDir());
    }
    struct stat info{};
    ASSERT_EQ(stat(QFile::encodeName(AppPaths::temporaryFolder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Locked, SerialisesEveryAccess)
{
    Locked<std::vector<int>> shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 10000; ++i)
                shared.withLock([&](auto& values) { values.push_back(t); });
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared.withLock([](const auto& values) { return values.size(); }), 40000u);
}

TEST(Log, LinesReachTheInstalledSink)
{
    QStringList lines;
    Log::setSink([&lines](Log::Level, const QString& line) { lines.append(line); });
    Log::info(u"sync: não deu pra baixar x"_s);
    Log::setSink({});
    EXPECT_EQ(lines, QStringList{u"sync: não deu pra baixar x"_s});
}
