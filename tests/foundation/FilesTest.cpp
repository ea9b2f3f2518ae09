#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/Locked.h"
#include "foundation/Log.h"

#include "support/TemporaryRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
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
