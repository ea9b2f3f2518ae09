// The audio hand-off between the sound server's thread and the main thread. Besides the normal
// AddressSanitizer run, run it under ThreadSanitizer in a build folder of its own:
//
//   cmake -S . -B build-tsan -G Ninja -DCORVANE_SANITIZE=OFF -DCORVANE_BENCH=OFF
//     -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread  (same line)
//   cmake --build build-tsan --target coordinator_handoff -j3
//   build-tsan/tests/invocation/coordinator_handoff
//
// Only the audio callback runs on the feeding thread, as in the application; Qt itself is not
// instrumented, so the thread touches nothing of Qt's event machinery.
#include "invocation/CoordinatorFixture.h"

#include <random>

namespace corvane::test {
namespace {

TEST_F(CoordinatorFixture, AudioThreadNeverReachesALaterOrFinishedSession)
{
    speech.outcome.reset();
    InvocationCoordinator& subject = started();
    const auto feed = subject.mic().onAudio;
    ASSERT_TRUE(feed);

    std::atomic<bool> stop{false};
    std::atomic<int> fed{0};
    std::thread feeder([&] {
        FakeSession::feeder = std::this_thread::get_id();
        std::vector<float> samples(160, 0.2f);
        const AudioBuffer buffer = AudioBuffer::copy(samples.data(), 160, AudioBuffer::SampleFormat::Float32, 1,
                                                     16000, 1);
        while (!stop) {
            feed(buffer, 1);
            ++fed;
        }
    });
    while (fed == 0)
        std::this_thread::yield();

    std::mt19937 random(7);
    const auto markDetached = [&] {
        for (FakeSession* session : speech.sessions)
            session->detached = !(subject.isListening() && session == speech.sessions.back());
    };
    for (int step = 0; step < 400; ++step) {
        if (!speech.sessions.empty())
            speech.sessions.back()->detached = false;  // an undo may take it back
        switch (std::uniform_int_distribution<int>(0, 5)(random)) {
        case 0: subject.handsFreeToggled(now()); break;   // begins, or finishes
        case 1: subject.listeningModel().onCancel()(); break;
        case 2: subject.listeningModel().onToastAction()(); break;
        case 3: speak(); break;
        case 4: advance(std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 4500)(random))); break;
        case 5:
            for (FakeSession* session : speech.sessions) {
                if (session->completed && !session->gate.isSet())
                    session->gate.set(text(u"done"_s));
            }
            break;
        }
        markDetached();
    }
    stop = true;
    feeder.join();

    subject.prepareForQuit();
    for (FakeSession* session : speech.sessions) {
        if (session->completed && !session->gate.isSet())
            session->gate.set(text(u"done"_s));
    }
    ASSERT_GT(speech.sessions.size(), 10u);
    int late = 0;
    for (FakeSession* session : speech.sessions)
        late += session->lateFeeds;
    EXPECT_EQ(late, 0);
    EXPECT_EQ(traceLines().size(), speech.sessions.size());
}

}  // namespace
}  // namespace corvane::test
