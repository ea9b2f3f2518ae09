/*
 * Drives TraceStore against real files and compares the whole file content after each append: one
 * line of JSON per trace, added behind whatever is already there. A store is given no path and
 * settles under the fixture's root, so the root must be in place before a store is built. Besides
 * the file, append updates last() and emits lastChanged, and the tests require both even when the
 * line can't be written.
 */
#include "invocation/TraceStore.h"

#include "support/TemporaryRoot.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using TraceStoreTest = test::WithTemporaryRoot;

// The date is fixed, so traces differ only in purpose and keyDownAt. Tests that use one purpose
// throughout tell their traces apart by the number, such as 1, 2 and 3.
InvocationTrace traceFor(const QString& purpose, std::uint64_t keyDownAt)
{
    InvocationTrace trace(keyDownAt, QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2), Qt::UTC));
    trace.purpose = purpose;
    return trace;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that can't be opened distinct from an empty one, and shows up in the
    // failure message.
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

TEST_F(TraceStoreTest, LivesInTheDataFolderAndLeavesTheFileAlone)
{
    // Building a store must not create the file; only the first append does.
    const TraceStore store;
    EXPECT_EQ(store.filePath(), root.path() + u"/data/traces.jsonl"_s);
    EXPECT_FALSE(QFile::exists(store.filePath()));
    EXPECT_EQ(store.last(), std::nullopt);
}

TEST_F(TraceStoreTest, FirstAppendCreatesAPrivateFileThenLinesFollowInOrder)
{
    TraceStore store;
    const InvocationTrace first = traceFor(u"dictation"_s, 1);
    const InvocationTrace second = traceFor(u"idea"_s, 2);

    store.append(first);
    EXPECT_EQ(contents(store.filePath()), first.toJson() + '\n');
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(store.filePath()).constData(), &status), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    store.append(second);
    EXPECT_EQ(contents(store.filePath()), first.toJson() + '\n' + second.toJson() + '\n');
    EXPECT_EQ(store.last(), second);
}

TEST_F(TraceStoreTest, NeverTruncatesWhatIsThere)
{
    TraceStore store;
    // A longer earlier line and a last line without its line feed (a crash mid-write): both stay.
    const QByteArray earlier = QByteArray(4096, 'x') + "\n{\"partial\":";
    {
        // The inner scope closes the file, which flushes the bytes to disk before the store
        // appends to it.
        QFile file(store.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    const InvocationTrace trace = traceFor(u"task"_s, 3);
    store.append(trace);
    // The trace follows {"partial": directly, with no line feed put between them, so the two share
    // the last line.
    EXPECT_EQ(contents(store.filePath()), earlier + trace.toJson() + '\n');
}

// The appends alternate so that the first store writes again after the file has grown behind its
// back. A store that remembered its own end position would overwrite the second line.
TEST_F(TraceStoreTest, TwoStoresOnOneFileKeepEachOthersLines)
{
    TraceStore one;
    TraceStore other;
    const InvocationTrace a = traceFor(u"dictation"_s, 1);
    const InvocationTrace b = traceFor(u"dictation"_s, 2);
    const InvocationTrace c = traceFor(u"dictation"_s, 3);
    one.append(a);
    other.append(b);
    one.append(c);
    EXPECT_EQ(contents(one.filePath()), a.toJson() + '\n' + b.toJson() + '\n' + c.toJson() + '\n');
}

TEST_F(TraceStoreTest, AnUnwritableFileIsSwallowedAndLastStillSet)
{
    const struct {
        const char* name;
        void (*breakIt)(const QString& filePath);
        bool written;  // a folder in the file's place is set aside, unread, and the line written after all
    } rows[] = {
        {"the file's name is taken by a folder", [](const QString& path) { QDir().mkpath(path + u"/inside"_s); }, true},
        {"the folder vanished", [](const QString& path) { QDir(QFileInfo(path).path()).removeRecursively(); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TraceStore store;
        // The damage is done after the store is built and before it appends, so append itself has
        // to cope with it.
        row.breakIt(store.filePath());
        QSignalSpy changed(&store, &TraceStore::lastChanged);
        const InvocationTrace trace = traceFor(u"dictation"_s, 9);

        store.append(trace);
        EXPECT_EQ(store.last(), trace);
        EXPECT_EQ(changed.count(), 1);
        // In the second row the file must still be missing: append does not recreate a vanished
        // folder.
        EXPECT_EQ(QFileInfo(store.filePath()).isFile(), row.written);
        const QFileInfo file(store.filePath());
        const QStringList aside = file.dir().entryList({file.fileName() + u".unreadable-*"_s}, QDir::Dirs);
        EXPECT_EQ(aside.size(), row.written ? 1 : 0);
        if (row.written)
            EXPECT_TRUE(QFileInfo::exists(file.dir().filePath(aside.value(0)) + u"/inside"_s)) << "kept whole";
        // The next row starts from an empty, working folder.
        QDir(file.path()).removeRecursively();
        // Removing the folder also clears the set-aside one, which would otherwise be counted in a
        // later row.
        QDir().mkpath(file.path());
    }
}

TEST_F(TraceStoreTest, EveryAppendNotifies)
{
    TraceStore store;
    // The spy records only signals emitted after it is attached, so it has to come before the
    // first append.
    QSignalSpy changed(&store, &TraceStore::lastChanged);
    const InvocationTrace trace = traceFor(u"dictation"_s, 1);
    store.append(trace);
    store.append(trace);  // the same trace twice is two lines, and two notifications
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(contents(store.filePath()).count('\n'), 2);
}

}  // namespace
}  // namespace corvane
