/*
 * Checks that a copied audio buffer keeps its samples after the source memory is overwritten and
 * freed, and that 16-bit samples and durations convert to the expected floating-point values.
 */
#include "foundation/AudioBuffer.h"

#include <vector>

#include <gtest/gtest.h>

using namespace corvane;

TEST(AudioBuffer, CopyOutlivesTheCallbackMemory)
{
    AudioBuffer kept;
    {
        std::vector<float> callbackMemory{0.5f, -0.5f, 0.25f, -0.25f};
        kept = AudioBuffer::copy(callbackMemory.data(), 2, AudioBuffer::SampleFormat::Float32, 2, 48000, 42);
        std::fill(callbackMemory.begin(), callbackMemory.end(), 9.0f);  // the capturer reuses its memory
    }
    EXPECT_EQ(kept.frameCount, 2);
    EXPECT_EQ(kept.uptimeNanoseconds, 42u);
    // The frame comes first and the channel second: in this interleaved stereo data (0, 1) is the
    // second value and (1, 0) the third.
    EXPECT_FLOAT_EQ(kept.sample(0, 1), -0.5f);
    EXPECT_FLOAT_EQ(kept.sample(1, 0), 0.25f);
    EXPECT_EQ(kept.floatSamples().size(), 4u);
    EXPECT_TRUE(kept.int16Samples().empty());
}

TEST(AudioBuffer, Int16SamplesReadAsUnitFloats)
{
    const std::int16_t samples[] = {16384, -32768, 0};
    const AudioBuffer buffer = AudioBuffer::copy(samples, 3, AudioBuffer::SampleFormat::Int16, 1, 16000, 0);
    // The scale is 1/32768, so 16384 reads as 0.5 and -32768 as exactly -1.
    EXPECT_FLOAT_EQ(buffer.sample(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(buffer.sample(1, 0), -1.0f);
    EXPECT_DOUBLE_EQ(AudioBuffer::silence(8000, AudioBuffer::SampleFormat::Int16, 1, 16000).durationSeconds(), 0.5);
}
