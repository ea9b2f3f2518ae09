// What the backend makes of a received recording's length, and the processor time its programs get:
// by the bytes sent, never by what the file says of itself.

#include "local-backend/HostileMedia.h"

#include "share/MediaPrograms.h"
#include "share/ReceivedRecording.h"

#include "foundation/RecordingLength.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

using localbackend::MediaPrograms;
using localbackend::ReceivedRecording;

// Programs that report the processor time they were given, in a folder put first on PATH while they run.
class ReportingPrograms {
public:
    ReportingPrograms()
    {
        // ffprobe gives its limit as a picture's width; ffmpeg writes it into the file it was to make.
        write(u"ffprobe"_s, "#!/bin/sh\necho \"stream|index=0|codec_type=video|width=$(ulimit -t)|height=1\"\n");
        write(u"ffmpeg"_s, "#!/bin/sh\nfor last; do :; done\nulimit -t > \"${last#file:}\"\n");
    }
    template <typename Run>
    auto withThem(Run run)
    {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_folder.path()) + ':' + path);
        auto result = run();
        qputenv("PATH", path);
        return result;
    }

private:
    void write(const QString& name, const QByteArray& script)
    {
        QFile file(m_folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir m_folder;
};

// A file of `bytes` that takes no room: the limits read its size only.
QString sparseFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(bytes));
    return path;
}

constexpr qint64 mebibyte = 1024 * 1024;

TEST(ReceivedRecordingLimits, FfprobeGetsProcessorTimeByTheFileSize)
{
    ReportingPrograms programs;
    QTemporaryDir folder;
    // A colon in the path: the program reads it behind "file:", the limit is taken from the path itself.
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"a:b"_s));
    const struct {
        qint64 bytes;
        int cpuSeconds;
    } cases[] = {{0, 30}, {mebibyte, 30}, {200 * mebibyte, 130}, {2048 * mebibyte, 1054}};
    for (const auto& [bytes, cpuSeconds] : cases) {
        SCOPED_TRACE(bytes);
        const QString path = sparseFile(folder.filePath(u"a:b/sent-%1.webm"_s.arg(bytes)), bytes);
        MediaPrograms running;
        const auto measured =
            programs.withThem([&] { return ReceivedRecording::measure(running, path, u"webm"_s); });
        ASSERT_TRUE(measured);
        EXPECT_EQ(measured->width, cpuSeconds) << "seconds of processor time ffprobe got";
    }
}

TEST(ReceivedRecordingLimits, ARewriteGetsProcessorTimeByTheBytesSentNotByWhatTheFileSays)
{
    ReportingPrograms programs;
    QTemporaryDir folder;
    // What a 17 MB upload of still 4096x4096 frames says: 60,000 pictures of 16.8 megapixels, 33 minutes.
    ReceivedRecording::Measured claims;
    claims.width = 4096;
    claims.height = 4096;
    claims.seconds = 2000;
    const struct {
        qint64 bytes;
        int cpuSeconds;
    } cases[] = {{0, 20}, {200 * 1024, 21}, {17 * mebibyte, 190}, {1024 * mebibyte, 10260}};
    for (const auto& [bytes, cpuSeconds] : cases) {
        SCOPED_TRACE(bytes);
        const QString source = sparseFile(folder.filePath(u"sent-%1.webm"_s.arg(bytes)), bytes);
        const QString made = folder.filePath(u"kept-%1.mp4"_s.arg(bytes));
        MediaPrograms running;
        ASSERT_EQ(programs.withThem([&] { return ReceivedRecording::toMp4(running, source, claims, made); }),
                  ReceivedRecording::Rewrite::Made);
        QFile limit(made);
        ASSERT_TRUE(limit.open(QIODevice::ReadOnly));
        EXPECT_EQ(limit.readAll().trimmed().toInt(), cpuSeconds) << "seconds of processor time ffmpeg got";
        EXPECT_EQ(ReceivedRecording::rewriteLimits(bytes).cpuSeconds, cpuSeconds);
    }
    // The wall clock's bound follows: a busy machine runs the programs at a lower priority.
    EXPECT_EQ(ReceivedRecording::rewriteLimits(17 * mebibyte).wallSeconds, 190 * 4 + 60);

    // Nothing runs for a recording with no length to keep, nor for a picture larger than any browser's.
    ReceivedRecording::Measured tooLong = claims;
    tooLong.seconds.reset();
    tooLong.tooLong = true;
    ReceivedRecording::Measured tooLarge = claims;
    tooLarge.width = 8192;
    for (const ReceivedRecording::Measured& refused : {tooLong, tooLarge}) {
        const QString made = folder.filePath(u"refused.mp4"_s);
        MediaPrograms running;
        EXPECT_EQ(programs.withThem([&] {
            return ReceivedRecording::toMp4(running, sparseFile(folder.filePath(u"small.webm"_s), 1000), refused, made);
        }), ReceivedRecording::Rewrite::Refused);
        EXPECT_FALSE(QFile::exists(made));
    }
}

// A program stopped at its processor-time limit is said to have been, also when it catches the limit's
// signal and exits with a status of its own (as ffmpeg does); one that fails on its own is not.
TEST(ReceivedRecordingLimits, AProgramStoppedAtItsProcessorTimeIsSaidToBe)
{
    QTemporaryDir folder;
    const struct {
        const char* name;
        QByteArray script;
        bool overTime;
    } programs[] = {
        {"catches the limit", "#!/bin/sh\ntrap 'exit 255' XCPU\nwhile :; do :; done\n", true},
        {"is killed by the limit", "#!/bin/sh\nwhile :; do :; done\n", true},
        {"fails on its own", "#!/bin/sh\nexit 1\n", false},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.name);
        const QString path = folder.filePath(u"busy"_s);
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(program.script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // What the runner says goes to the standard error: into a file for the while.
        const QString said = folder.filePath(u"said.txt"_s);
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        const int into = ::open(QFile::encodeName(said).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(into, 0);
        ::dup2(into, STDERR_FILENO);
        ::close(into);
        MediaPrograms running;
        const MediaPrograms::Ending ending = running.run(path, {}, {1024 * mebibyte, 1, 60}, [](QByteArrayView) {});
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        EXPECT_EQ(ending, MediaPrograms::Ending::Failed);
        QFile log(said);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_EQ(log.readAll().contains("used up its 1 s of processor time"), program.overTime);
    }
}

// One bound with the application (foundation/RecordingLength.h), for what packets span and what a
// container states: over it a recording has no length, and a WebM is kept as it was sent.
TEST(RecordingLengthBound, TheBackendGivesNoLengthBeyondTheLongestRecording)
{
    QTemporaryDir folder;
    const int under = int(longestRecordingSeconds) - 60;
    const int over = int(longestRecordingSeconds) + 60;
    const struct {
        QString name;
        std::string bytes;
        std::optional<double> seconds;  // none: no length
    } cases[] = {
        {u"under.webm"_s, twoFramesApart(folder.path(), u"under.webm"_s, under), under + 1.0},
        {u"over.webm"_s, twoFramesApart(folder.path(), u"over.webm"_s, over), std::nullopt},
        // The MP4 states the same length as its packets span.
        {u"over.mp4"_s, twoFramesApart(folder.path(), u"over.mp4"_s, over), std::nullopt},
        {u"under.mp4"_s, twoFramesApart(folder.path(), u"under.mp4"_s, under), under + 1.0},
        // One that states 4,294,967,295 s holds one second of packets.
        {u"endless.mp4"_s, mp4WithEndlessHeader(folder.path()), 1.0},
    };
    for (const auto& [name, bytes, seconds] : cases) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_FALSE(bytes.empty());
        MediaPrograms programs;
        const QString path = folder.filePath(name);
        const auto measured = ReceivedRecording::measure(programs, path, name.section(u'.', -1));
        ASSERT_TRUE(measured);
        ASSERT_EQ(measured->seconds.has_value(), seconds.has_value()) << measured->seconds.value_or(-1);
        if (seconds) {
            EXPECT_NEAR(*measured->seconds, *seconds, 0.5);
        }
        EXPECT_EQ(measured->tooLong, !seconds);
        if (name.endsWith(u".webm"_s)) {
            const QString made = folder.filePath(u"kept.mp4"_s);
            EXPECT_EQ(ReceivedRecording::toMp4(programs, path, *measured, made) == ReceivedRecording::Rewrite::Made,
                      seconds.has_value())
                << "rewritten only with a length to keep";
            QFile::remove(made);
        }
    }
}

}  // namespace
}  // namespace corvane::test
