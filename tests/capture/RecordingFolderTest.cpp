/*
 * Checks which working folders of earlier recordings a cleanup removes and which it keeps. A
 * helper builds folders under the cache folder and backdates them, the test fills seven of them in
 * different ways, and a single cleanup call then runs over them all. The result is judged by the
 * returned paths, by what still exists on disk and by the log lines caught during the call.
 */
#include "capture/RecordingFolder.h"

#include "capture/MediaFixtures.h"
#include "foundation/AppPaths.h"
#include "foundation/Log.h"
#include "support/TemporaryRoot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

class RecordingFolderTest : public test::WithTemporaryRoot {
protected:
    // A working folder as a recording of an earlier run left it, with the given files.
    QString leftover(const QString& name, const QList<QPair<QString, QByteArray>>& files, bool earlier = true)
    {
        const QString path = AppPaths::cacheFolder() + u"/Corvane-recording-"_s + name;
        EXPECT_TRUE(QDir().mkpath(path));
        for (const auto& [file, bytes] : files) {
            QFile out(path + u'/' + file);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        if (earlier) {
            // Creating a file renews the folder's modification time, so the hour is taken off only
            // after the files are written.
            const utimbuf hourAgo{startedAt.toSecsSinceEpoch() - 3600, startedAt.toSecsSinceEpoch() - 3600};
            EXPECT_EQ(utime(QFile::encodeName(path).constData(), &hourAgo), 0);
        }
        return path;
    }

    QDateTime startedAt = QDateTime::currentDateTime();
};

TEST_F(RecordingFolderTest, LeftoversAreLoggedAndOnlyThoseHoldingMediaStay)
{
    const QString movie = root.path() + u"/part.mp4"_s;
    ASSERT_TRUE(test::makeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=64x48:rate=30:duration=0.5"_s,
                                 u"-c:v"_s, u"libx264"_s, movie}));
    const QByteArray header = QByteArray("RIFF") + QByteArray(40, '\0');
    const QString empty = leftover(u"EMPTY"_s, {});
    const QString silent = leftover(u"SILENT"_s, {{u"mic.wav"_s, header}});
    const QString broken = leftover(u"BROKEN"_s, {{u"part-1.mp4"_s, "not a movie"}});
    const QString spoken = leftover(u"SPOKEN"_s, {{u"mic.wav"_s, header + QByteArray(9600, '\1')}});
    const QString filmed = leftover(u"FILMED"_s, {{u"part-1.mp4"_s, test::contents(movie)}});
    const QString piped = leftover(u"PIPED"_s, {});
    // Opening a named pipe for reading normally blocks until a writer appears, so a cleanup that
    // simply opened this one would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(piped + u"/part-1.mp4"_s).constData(), 0600), 0);
    // Making the pipe renewed the folder's time, so it has to be set back again.
    utimbuf hourAgo{startedAt.toSecsSinceEpoch() - 3600, startedAt.toSecsSinceEpoch() - 3600};
    ASSERT_EQ(utime(QFile::encodeName(piped).constData(), &hourAgo), 0);
    const QString current = leftover(u"CURRENT"_s, {}, false);  // a recording of this run

    QStringList logs;
    Log::setSink([&logs](Log::Level, const QString& line) { logs << line; });
    const QStringList kept = RecordingFolder::cleanUpLeftovers(startedAt);
    // The sink refers to the local list, so it is taken out before that list goes away.
    Log::setSink({});

    EXPECT_EQ(kept, (QStringList{filmed, spoken}));
    for (const QString& gone : {empty, silent, broken, piped})
        EXPECT_FALSE(QFileInfo::exists(gone)) << gone.toStdString();
    for (const QString& stays : {filmed, spoken, current})
        EXPECT_TRUE(QFileInfo::exists(stays)) << stays.toStdString();
    // One line for each of the six older folders, kept or removed; the folder of this run gets
    // none.
    ASSERT_EQ(logs.size(), 6);
    EXPECT_EQ(logs.filter(spoken).size(), 1);
    // 4 bytes of RIFF, 40 zeros and 9600 bytes of sound make 9644.
    EXPECT_TRUE(logs.filter(spoken).first().contains(u"(9644 bytes)"_s)) << logs.filter(spoken).first().toStdString();
    EXPECT_TRUE(logs.filter(current).isEmpty());
}

}  // namespace
}  // namespace corvane
