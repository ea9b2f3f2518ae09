#pragma once

#include "audio/TrackFile.h"
#include "foundation/AudioBuffer.h"
#include "foundation/Result.h"

#include <QString>

#include <memory>

namespace corvane {

// A RIFF WAVE file with the plain 44-byte header, 16-bit integer or 32-bit float samples. The size
// fields are rewritten after every write, so a file read while recording is already valid.
class WavFile final : public TrackFile {
public:
    enum class Creation { Replace, Exclusive };

    // Mode 0600. Exclusive refuses a file that already exists (Error with code Storage, status EEXIST).
    // Fails with the errno in status; a file whose header found no room is not left behind.
    [[nodiscard]] static Result<std::unique_ptr<WavFile>> create(const QString& path, AudioBuffer::SampleFormat format,
                                                                 int channelCount, int sampleRate,
                                                                 Creation creation = Creation::Replace);
    ~WavFile() override;
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    [[nodiscard]] int write(const void* samples, std::int64_t frameCount) override;
    // Grows the file over a hole, which reads as zeros and takes no room on the disk.
    [[nodiscard]] int appendSilence(std::int64_t frameCount) override;

    [[nodiscard]] std::int64_t frameCount() const { return m_dataBytes / m_bytesPerFrame; }
    [[nodiscard]] const QString& path() const { return m_path; }

    static constexpr int headerSize = 44;

private:
    WavFile(int descriptor, QString path, int bytesPerFrame);
    [[nodiscard]] int updateSizes();

    int m_descriptor;
    QString m_path;
    int m_bytesPerFrame;
    std::int64_t m_dataBytes = 0;
};

}  // namespace corvane
