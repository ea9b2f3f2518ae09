// The received recordings' rewrites take turns by the processor time their programs used: a program
// that only waits costs its link nothing, and a short recording behind both workers' costly rewrites,
// through another link or from another sender on the same one, gets its MP4 while they still wait.
// The real backend, with the real ffmpeg or one that stands in for it.

#include "BackendHttp.h"
#include "local-backend/HostileMedia.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// An ffmpeg first on the backend's PATH that rewrites nothing (it fails, so each recording is kept as
// sent after its try) and, by the size of the file it reads, either only waits two seconds or works
// the processor for a while; the first run of each try (the copy) notes which in `noted`.
class StandInFfmpeg {
public:
    static constexpr qint64 waitsFrom = 100'000;  // bytes: larger files make it wait

    StandInFfmpeg()
    {
        QFile script(m_folder.filePath(u"ffmpeg"_s));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "input=; previous=; copy=no\n"
                     "for word in \"$@\"; do\n"
                     "  [ \"$previous\" = -i ] && input=\"${word#file:}\"\n"
                     "  [ \"$previous\" = -c ] && [ \"$word\" = copy ] && copy=yes\n"
                     "  previous=\"$word\"\n"
                     "done\n"
                     "if [ \"$(stat -c %s \"$input\")\" -gt " + QByteArray::number(waitsFrom) + " ]; then kind=waits; else kind=works; fi\n"
                     "[ $copy = yes ] && echo $kind >> '" + QFile::encodeName(noted()) + "'\n"
                     "if [ $kind = waits ]; then sleep 2; else i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done; fi\n"
                     "exit 1\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool start(LocalBackend& backend)
    {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_folder.path()) + ':' + path);
        const bool started = backend.start();
        qputenv("PATH", path);
        return started;
    }
    [[nodiscard]] QString noted() const { return m_folder.filePath(u"tries"_s); }
    // The kind of each try begun so far, in the order they began.
    [[nodiscard]] QStringList tries() const
    {
        QFile file(noted());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }

private:
    QTemporaryDir m_folder;
};

// Six recordings through one link whose rewrites' programs only wait (two seconds each, no processor
// time), then six through another whose programs work: were a try charged the time it took, the
// working link would take its turns first; charged what its programs used, the waiting link's six
// all begin before the working link's third.
TEST(TurnsByProcessorTime, ProgramsThatOnlyWaitCostTheirLinkNoTurns)
{
    StandInFfmpeg ffmpeg;
    LocalBackend backend;
    backend.stop();
    ASSERT_TRUE(ffmpeg.start(backend)) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session owner = http.signUp(u"turns@example.org"_s);
    ASSERT_TRUE(makeRequestLink(http, owner, "waiting"));
    ASSERT_TRUE(makeRequestLink(http, owner, "working"));
    QTemporaryDir folder;
    const std::string waits = browserRecordingOf(folder.path(), 0);
    const std::string works = twoFramesApart(folder.path(), u"works.webm"_s, 1);
    ASSERT_GT(qint64(waits.size()), StandInFfmpeg::waitsFrom);
    ASSERT_LT(qint64(works.size()), StandInFfmpeg::waitsFrom);

    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(sendThrough(backend.port(), "waiting", "waits-" + std::to_string(i) + ".webm", waits, senderAddress(1)), 201);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(sendThrough(backend.port(), "working", "works-" + std::to_string(i) + ".webm", works, senderAddress(2)), 201);
    ASSERT_TRUE(backend.waitForReceivedRecordings(300'000)) << "every try was made";

    const QStringList tries = ffmpeg.tries();
    ASSERT_EQ(tries.size(), 12) << tries.join(u' ').toStdString();
    const qsizetype thirdWorking = [&] {
        qsizetype seen = 0;
        for (qsizetype i = 0; i < tries.size(); ++i) {
            if (tries[i] == u"works"_s && ++seen == 3)
                return i;
        }
        return tries.size();
    }();
    EXPECT_EQ(tries.mid(0, thirdWorking).count(u"waits"_s), 6) << tries.join(u' ').toStdString();
}

struct Behind {
    const char* name;
    std::string link;  // the visitor's
};

void PrintTo(const Behind& behind, std::ostream* out)
{
    *out << behind.name;
}

class BehindCostlyRewrites : public ::testing::TestWithParam<Behind> {};

// A stranger's four small uploads of costly frames (each worth its rewrite's whole 21 s of processor
// time) hold both workers; a visitor's two-second recording comes, through another link or through
// the same one from an address of its own. A costly try gives way to it: it gets its MP4 while all
// four still wait.
TEST_P(BehindCostlyRewrites, AShortRecordingGetsItsMp4WhileBothWorkersCostlyRewritesStillWait)
{
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session owner = http.signUp(u"behind@example.org"_s);
    ASSERT_TRUE(makeRequestLink(http, owner, "costly"));
    ASSERT_TRUE(makeRequestLink(http, owner, "other"));
    QTemporaryDir folder;
    const std::vector<std::string> costly = stillFramesOfLargestPicture(folder.path(), std::vector<qint64>(4, 113'000));
    const std::string ordinary = browserRecordingOf(folder.path(), 0);
    ASSERT_FALSE(ordinary.empty());
    for (size_t i = 0; i < costly.size(); ++i)
        ASSERT_EQ(sendThrough(backend.port(), "costly", "costly-" + std::to_string(i) + ".webm", costly[i], senderAddress(1)), 201);

    qsizetype encoders = 0;
    for (int round = 0; round < 120 * 50 && encoders < 2; ++round) {
        encoders = processTree(backend.processId()).names.count(u"ffmpeg"_s);
        if (encoders < 2)
            QThread::msleep(20);
    }
    ASSERT_EQ(encoders, 2) << "both workers at the stranger's rewrites";

    ASSERT_EQ(sendThrough(backend.port(), GetParam().link, "visitor.webm", ordinary, senderAddress(2)), 201);
    QList<QJsonObject> rewritten;
    for (int round = 0; round < 240 * 10 && rewritten.isEmpty() && backend.receivedWaiting() > 1; ++round) {
        rewritten = itemsByPath(http, owner).value(u"visitor.mp4"_s);
        if (rewritten.isEmpty())
            QThread::msleep(100);
    }
    const qint64 stillWaiting = backend.receivedWaiting();
    ASSERT_EQ(rewritten.size(), 1) << "the visitor's recording got its MP4 (" << stillWaiting << " still wait)";
    EXPECT_NEAR(rewritten.first()[u"seconds"_s].toDouble(), 2.0, 0.2);
    EXPECT_EQ(stillWaiting, 4) << "before any of the stranger's was done with";
}

INSTANTIATE_TEST_SUITE_P(TurnsByProcessorTime, BehindCostlyRewrites,
                         ::testing::Values(Behind{"ThroughAnotherLink", "other"},
                                           Behind{"FromAnotherSenderOnTheSameLink", "costly"}),
                         [](const ::testing::TestParamInfo<Behind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::test
