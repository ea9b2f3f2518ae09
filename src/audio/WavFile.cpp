#include "audio/WavFile.h"

#include "foundation/FileWrites.h"

#include <QtEndian>

#include <array>
#include <cerrno>
#include <cstring>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The sizes in the header are 32-bit: the RIFF size (data + 36) must fit.
constexpr std::int64_t maximumDataBytes = 0xFFFFFFFFLL - 36;

std::array<char, WavFile::headerSize> header(AudioBuffer::SampleFormat format, int channelCount, int sampleRate)
{
    const bool isFloat = format == AudioBuffer::SampleFormat::Float32;
    const int bytesPerSample = AudioBuffer::bytesPerSample(format);
    std::array<char, WavFile::headerSize> bytes{};
    auto put32 = [&](int at, quint32 value) { qToLittleEndian(value, bytes.data() + at); };
    auto put16 = [&](int at, quint16 value) { qToLittleEndian(value, bytes.data() + at); };
    std::memcpy(bytes.data(), "RIFF", 4);
    put32(4, 36);
    std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, isFloat ? 3 : 1);
    put16(22, static_cast<quint16>(channelCount));
    put32(24, static_cast<quint32>(sampleRate));
    put32(28, static_cast<quint32>(sampleRate * channelCount * bytesPerSample));
    put16(32, static_cast<quint16>(channelCount * bytesPerSample));
    put16(34, static_cast<quint16>(bytesPerSample * 8));
    std::memcpy(bytes.data() + 36, "data", 4);
    put32(40, 0);
    return bytes;
}

}  // namespace

Result<std::unique_ptr<WavFile>> WavFile::create(const QString& path, AudioBuffer::SampleFormat format,
                                                 int channelCount, int sampleRate, Creation creation)
{
    if (channelCount < 1 || sampleRate < 1)
        return Error{ErrorCode::Invalid, u"bad WAV format"_s};
    // Replacing never writes through what stands there: a link, a FIFO or a folder is set aside first.
    const Result<int> opened =
        openForWriting(path, creation == Creation::Exclusive ? WriteOpening::Exclusive : WriteOpening::Empty);
    if (!opened) {
        const int code = opened.error().status;
        return Error{ErrorCode::Storage, code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : opened.error().detail,
                     code};
    }
    const int descriptor = opened.value();
    const auto bytes = header(format, channelCount, sampleRate);
    if (const int code = writeEverything(descriptor, bytes.data(), bytes.size(), off_t(0))) {
        ::close(descriptor);
        // An empty file would pass for a track that holds nothing, and be kept and uploaded as one.
        removeFile(path);
        return Error{ErrorCode::Storage, QString::fromLocal8Bit(std::strerror(code)), code};
    }
    return std::unique_ptr<WavFile>(
        new WavFile(descriptor, path, channelCount * AudioBuffer::bytesPerSample(format)));
}

WavFile::WavFile(int descriptor, QString path, int bytesPerFrame)
    : m_descriptor(descriptor), m_path(std::move(path)), m_bytesPerFrame(bytesPerFrame)
{
}

WavFile::~WavFile()
{
    ::close(m_descriptor);
}

int WavFile::write(const void* samples, std::int64_t frameCount)
{
    if (frameCount <= 0)
        return 0;
    const std::int64_t size = frameCount * m_bytesPerFrame;
    if (m_dataBytes + size > maximumDataBytes)
        return EFBIG;
    if (const int code = writeEverything(m_descriptor, samples, static_cast<std::size_t>(size), off_t(headerSize + m_dataBytes))) {
        // A disk that filled part way through leaves a piece of the frames past the data: cut it, so the
        // file ends where its header says (shrinking takes no room).
        while (::ftruncate(m_descriptor, headerSize + m_dataBytes) != 0 && errno == EINTR) {
        }
        return code;
    }
    m_dataBytes += size;
    // The frames are on disk; a header that could not be rewritten is rewritten by the next write.
    (void)updateSizes();
    return 0;
}

int WavFile::appendSilence(std::int64_t frameCount)
{
    if (frameCount <= 0)
        return 0;
    const std::int64_t size = frameCount * m_bytesPerFrame;
    if (m_dataBytes + size > maximumDataBytes)
        return EFBIG;
    // Cut first what a failed write may have left past the data, which would not read as silence.
    const off_t end = headerSize + m_dataBytes;
    while (::ftruncate(m_descriptor, end) != 0) {
        if (errno != EINTR)
            return errno;
    }
    while (::ftruncate(m_descriptor, end + size) != 0) {
        if (errno != EINTR)
            return errno;
    }
    m_dataBytes += size;
    (void)updateSizes();
    return 0;
}

int WavFile::updateSizes()
{
    char riff[4];
    char data[4];
    qToLittleEndian(static_cast<quint32>(m_dataBytes + 36), riff);
    qToLittleEndian(static_cast<quint32>(m_dataBytes), data);
    if (const int code = writeEverything(m_descriptor, riff, 4, off_t(4)))
        return code;
    return writeEverything(m_descriptor, data, 4, off_t(40));
}

}  // namespace corvane
