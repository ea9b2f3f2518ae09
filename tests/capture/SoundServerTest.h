#pragma once

#include "audio/PulseTestSupport.h"
#include "platform/linux/PulseAudioSystem.h"
#include "support/TemporaryRoot.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace corvane::test {

// Lets the event loop and the sound server run for a while.
inline void keepRunning(std::chrono::milliseconds length)
{
    (void)waitUntil([] { return false; }, length);
}

// Against the private sound server of scripts/test: output "speaker", microphone fed by "micfeed".
class SoundServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        using namespace std::chrono_literals;
        ASSERT_TRUE(waitUntil([this] { return audio.isReachable() && audio.defaultOutput().has_value(); }))
            << "no sound server: run through scripts/test";
        // An idle null sink renders in large blocks; a silent stream keeps its monitor prompt.
        keepAlive.start(QStringLiteral("pacat"),
                        {QStringLiteral("--playback"), QStringLiteral("-d"), QStringLiteral("speaker"),
                         QStringLiteral("--latency-msec=20"), QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                         QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"), QStringLiteral("/dev/zero")});
        ASSERT_TRUE(keepAlive.waitForStarted());
        keepRunning(500ms);
    }

    void TearDown() override
    {
        for (QProcess* process : {&player, &microphonePlayer, &keepAlive}) {
            process->kill();
            process->waitForFinished();
        }
    }

    QString tone(double frequency, double seconds)
    {
        const QString path = folder.filePath(QStringLiteral("tone-%1.wav").arg(frequency));
        QProcess::execute(QStringLiteral("sox"),
                          {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                           QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), path,
                           QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
                           QString::number(frequency), QStringLiteral("vol"), QStringLiteral("0.5")});
        return path;
    }

    // Plays a tone into a sink and waits until it has been heard out.
    void play(QProcess& process, const QString& sink, double frequency, double seconds)
    {
        using namespace std::chrono_literals;
        process.start(QStringLiteral("paplay"), {QStringLiteral("-d"), sink, tone(frequency, seconds)});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20s));
        keepRunning(300ms);  // the monitor's latency
    }

    TemporaryRoot root;  // the recorders' working folders live under its cache folder
    PulseAudioSystem audio;
    QTemporaryDir folder;
    QProcess player;
    QProcess microphonePlayer;
    QProcess keepAlive;
};

}  // namespace corvane::test
