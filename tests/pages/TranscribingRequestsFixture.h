#pragma once

#include "RequestsBackendFixture.h"

#include "backend/Credentials.h"
#include "local-backend-ai/SpokenAudio.h"
#include "speech/CredentialsGateway.h"
#include "speech/RecordingTranscriber.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace corvane::test {

// The sentence the backend's recogniser knows, and the recordings sent through request links say.
inline const QString spokenSentence = QStringLiteral("hello world this is a test of dictation");

// The request page against a backend whose recogniser knows the spoken sentence, with an owner's
// recordings library that transcribes what arrives, as the application's does by default.
class TranscribingRequestsBackend : public RequestsAgainstBackend {
protected:
    struct Speech {
        QTemporaryDir folder;
        SpokenAudio audio{folder.path()};
        QString grammar = audio.grammar({spokenSentence, QStringLiteral("good morning everyone")});
    };

    // moreArguments: for the backend, after its grammar.
    explicit TranscribingRequestsBackend(QStringList moreArguments = {})
        : TranscribingRequestsBackend(std::make_unique<Speech>(), std::move(moreArguments))
    {
    }

    void SetUp() override
    {
        ASSERT_FALSE(speech->grammar.isEmpty()) << speech->audio.error().toStdString();
        RequestsAgainstBackend::SetUp();
        defaults.set(QStringLiteral("recording.transcribe"), true);
    }
    void TearDown() override
    {
        RequestsAgainstBackend::TearDown();
        transcriber.reset();
        gateway.reset();
        credentials.reset();
    }

    // A movie of a test picture with the sentence spoken over it, made by the ffmpeg program; streamed,
    // it is written front to back as a browser's recorder writes it, so the file states no length.
    QByteArray spokenMovie(const QString& extension, const QStringList& codecs, bool streamed, double seconds)
    {
        const QByteArray spoken = speech->audio.wav(spokenSentence, 48000);
        EXPECT_FALSE(spoken.isEmpty()) << speech->audio.error().toStdString();
        const QString said = speech->folder.filePath(QStringLiteral("said.wav"));
        EXPECT_TRUE(writeFileAtomically(said, spoken).ok());
        const QString made = speech->folder.filePath(QStringLiteral("sent.") + extension);
        QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                              QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("testsrc=s=320x240:r=15:d=%1").arg(seconds), QStringLiteral("-i"), said,
                              // A moment of quiet before the sentence, and quiet after it to the picture's end.
                              QStringLiteral("-af"), QStringLiteral("adelay=300:all=1,apad"), QStringLiteral("-shortest")};
        arguments << codecs;
        QProcess ffmpeg;
        if (streamed) {
            arguments << QStringLiteral("-f") << extension << QStringLiteral("pipe:1");
            ffmpeg.setStandardOutputFile(made);
        } else {
            arguments << QStringLiteral("-movflags") << QStringLiteral("+faststart") << made;
        }
        ffmpeg.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")), arguments);
        EXPECT_TRUE(ffmpeg.waitForFinished(120000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        const Result<QByteArray> bytes = readFile(made);
        return bytes ? bytes.value() : QByteArray();
    }

    MediaLibraryServices recordingServices(MediaLibraryServices services) override
    {
        credentials = std::make_unique<Credentials>(client.auth(), Clock::system(), backend.baseUrl(),
                                                    backend.publishableKey());
        gateway = std::make_unique<CredentialsGateway>(*credentials, backend.realtimeUrl(), gatewayClock);
        transcriber = std::make_unique<RecordingTranscriber>(*gateway);
        services.transcribe = [this](QString path) { return transcriber->transcribe(std::move(path)); };
        return services;
    }

    std::unique_ptr<Speech> speech;
    ManualClock gatewayClock;  // no deadline of the gateway runs out on a loaded machine
    std::unique_ptr<Credentials> credentials;
    std::unique_ptr<CredentialsGateway> gateway;
    std::unique_ptr<RecordingTranscriber> transcriber;

private:
    TranscribingRequestsBackend(std::unique_ptr<Speech> made, QStringList moreArguments)
        : RequestsAgainstBackend({false, QStringList{QStringLiteral("--grammar"), made->grammar} + moreArguments}),
          speech(std::move(made))
    {
    }
};

}  // namespace corvane::test
