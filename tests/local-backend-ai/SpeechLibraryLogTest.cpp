// The speech library writes its log to one file for the whole process. A recogniser made while
// another decodes must never reopen it: a creation that did closed the FILE that decoders on other
// threads were writing to. The log is switched off once, before the first decoder, and stays off
// however many recognisers are made beside a decoding one.
#include "local-backend-ai/SpokenAudio.h"
#include "speech/SpeechRecognizer.h"

#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

#include <sphinxbase/err.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

using localbackend::SpeechRecognizer;

TEST(SpeechLibraryLog, StaysOffWhileRecognisersAreMadeBesideADecodingOne)
{
    QTemporaryDir folder;
    SpokenAudio audio(folder.path());
    const QStringList sentences{u"please open the window"_s, u"the meeting starts at noon"_s};
    const QString grammar = audio.grammar(sentences);
    ASSERT_FALSE(grammar.isEmpty()) << audio.error().toStdString();
    const QByteArray speech = audio.samples(sentences.first());
    ASSERT_FALSE(speech.isEmpty()) << audio.error().toStdString();
    QString error;
    const std::unique_ptr<SpeechRecognizer> recognizer = SpeechRecognizer::open(grammar, &error);
    ASSERT_TRUE(recognizer) << error.toStdString();
    EXPECT_EQ(err_get_logfp(), nullptr) << "the library's log is off from the first recogniser on";

    std::atomic<bool> decodingStarted{false};
    std::atomic<bool> stop{false};
    std::atomic<int> heard{0};
    std::atomic<int> logOpened{0};
    std::thread decoding([&] {
        const std::unique_ptr<SpeechRecognizer::Stream> stream = recognizer->stream();
        if (!stream)
            return;
        do {
            decodingStarted = true;
            stream->feed(speech);
            if (stream->finish().text == sentences.first())
                ++heard;
        } while (!stop);
    });
    while (!decodingStarted)
        std::this_thread::yield();

    // Recognisers made four at a time while that one decodes (and logs, were its log on).
    std::vector<std::thread> makers;
    for (int maker = 0; maker < 4; ++maker) {
        makers.emplace_back([&] {
            for (int made = 0; made < 3; ++made) {
                const std::unique_ptr<SpeechRecognizer::Stream> stream = recognizer->stream();
                EXPECT_TRUE(stream);
                if (err_get_logfp() != nullptr)
                    ++logOpened;
            }
        });
    }
    for (std::thread& maker : makers)
        maker.join();
    stop = true;
    decoding.join();

    EXPECT_EQ(logOpened, 0) << "a creation opened the library's log file again";
    EXPECT_EQ(err_get_logfp(), nullptr);
    EXPECT_GT(heard, 0) << "the decoding one still recognised its speech";
    // A whole utterance after it all, on a decoder of its own.
    EXPECT_EQ(recognizer->recognize(speech).text, sentences.first());
    EXPECT_EQ(err_get_logfp(), nullptr);
}

}  // namespace
}  // namespace corvane::test
