/*
 * Builds media files that are costly, damaged or misleading to process, and measures what
 * processes do with them. The makers run ffmpeg through madeByFfmpeg(), which leaves its output in
 * the caller's folder and returns the bytes; some then overwrite, cut or repeat parts of them. A
 * failed step is recorded as a non-fatal test failure, so makers must cope with empty bytes. The
 * measuring half reads Linux's /proc, where a process can vanish between two reads:
 * waitUntilSettled() lets memory come to rest, and processTree() takes a snapshot of a process and
 * its descendants.
 */
#include "local-backend/HostileMedia.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {

namespace {

// Writes a big-endian number of `bytes` bytes at `at`.
void putBigEndian(std::string& data, size_t at, quint64 value, int bytes)
{
    // Fills from the last byte back, taking the lowest eight bits each time: 16000 in two bytes
    // becomes 0x3e 0x80. Bits that do not fit are dropped.
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        data[at + size_t(i)] = char(value & 0xff);
}

}  // namespace

std::string madeByFfmpeg(const QString& folder, const QString& name, const QStringList& inputs,
                         const QStringList& output)
{
    const QString path = QDir(folder).filePath(name);
    QProcess ffmpeg;
    // The output path comes last, as ffmpeg expects. -y lets a name be used again in the same
    // folder, and -nostdin keeps ffmpeg from waiting for input.
    ffmpeg.start(QStandardPaths::findExecutable(u"ffmpeg"_s),
                 QStringList{u"-v"_s, u"error"_s, u"-nostdin"_s, u"-y"_s} + inputs + output + QStringList{path});
    EXPECT_TRUE(ffmpeg.waitForFinished(120000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

std::string framesTenHoursApart(const QString& folder)
{
    // The filter puts frame N at N * 36000 seconds, so the second lands at ten hours. Passthrough
    // keeps ffmpeg from filling the gap with repeated frames, which would make the file long in
    // content and not just in time.
    return madeByFfmpeg(folder, u"gap.webm"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=black:s=640x360:r=1"_s},
                        {u"-frames:v"_s, u"2"_s, u"-vf"_s, u"setpts=N*36000/TB"_s, u"-fps_mode"_s, u"passthrough"_s,
                         u"-c:v"_s, u"libvpx"_s, u"-f"_s, u"webm"_s, u"-live"_s, u"1"_s});
}

std::string twoFramesApart(const QString& folder, const QString& name, int seconds)
{
    // The name's ending picks both codec and container; anything but ".webm" is made as MP4.
    const bool webm = name.endsWith(u".webm"_s);
    return madeByFfmpeg(folder, name, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=black:s=64x64:r=1"_s},
                        QStringList{u"-frames:v"_s, u"2"_s, u"-vf"_s, u"setpts=N*%1/TB"_s.arg(seconds), u"-fps_mode"_s,
                                    u"passthrough"_s}
                            + (webm ? QStringList{u"-c:v"_s, u"libvpx"_s, u"-f"_s, u"webm"_s, u"-live"_s, u"1"_s}
                                    : QStringList{u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-f"_s, u"mp4"_s}));
}

std::string keyFrameClaimingHugePicture(const QString& folder)
{
    std::string bytes =
        madeByFfmpeg(folder, u"huge.webm"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=black:s=64x64:r=1"_s},
                     {u"-frames:v"_s, u"1"_s, u"-c:v"_s, u"libvpx"_s, u"-f"_s, u"webm"_s, u"-live"_s, u"1"_s});
    // A VP8 key frame's start code, then its width and height, 14 bits each, little-endian.
    const size_t at = bytes.find("\x9d\x01\x2a");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) {
        // The start code takes three bytes, so the width is at +3 and the height at +5. 16000 is
        // stored as 0x80 0x3e and stays below 16384, leaving the two scaling bits above each size
        // at zero. The picture data is still that of 64x64.
        for (const size_t field : {at + 3, at + 5}) {
            bytes[field] = char(16000 & 0xff);
            bytes[field + 1] = char(16000 >> 8);
        }
    }
    return bytes;
}

std::string mp4ClaimingHugePicture(const QString& folder)
{
    std::string bytes =
        madeByFfmpeg(folder, u"huge.mp4"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=black:s=64x64:r=1"_s},
                     {u"-frames:v"_s, u"1"_s, u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s});
    // The visual sample entry: its width and height follow 24 bytes after the "avc1" type.
    const size_t at = bytes.find("avc1");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) {
        putBigEndian(bytes, at + 28, 16000, 2);
        putBigEndian(bytes, at + 30, 16000, 2);
    }
    return bytes;
}

std::string mp4WithEndlessHeader(const QString& folder)
{
    std::string bytes = madeByFfmpeg(
        folder, u"endless.mp4"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=gray:s=64x64:r=10"_s},
        {u"-t"_s, u"1"_s, u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-use_editlist"_s, u"0"_s});
    // "mvhd", version 0: flags, two dates, then the time scale and the length in its units.
    const size_t at = bytes.find("mvhd");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) {
        // Counted from the type: 4 bytes of name, 4 of version and flags and 8 of dates put the
        // time scale at +16 and the length at +20. One unit becomes a whole second and the length
        // the largest that 32 bits hold, while the samples still cover one second.
        putBigEndian(bytes, at + 16, 1, 4);
        putBigEndian(bytes, at + 20, 0xffffffffu, 4);
    }
    return bytes;
}

std::string truncatedWebm(const QString& folder)
{
    std::string bytes = madeByFfmpeg(
        folder, u"cut.webm"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=160x120:rate=25"_s},
        {u"-t"_s, u"2"_s, u"-c:v"_s, u"libvpx"_s, u"-deadline"_s, u"realtime"_s, u"-f"_s, u"webm"_s, u"-live"_s, u"1"_s});
    // Cuts by size alone, without regard to where an element or frame ends.
    bytes.resize(bytes.size() / 2);
    return bytes;
}

std::string playlistBehindWebmMagic()
{
    // The first four bytes are the EBML signature that WebM files begin with, so a check of the
    // signature alone accepts text that is really an HLS playlist naming a local file.
    return std::string("\x1a\x45\xdf\xa3", 4) +
           "\n#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n";
}

std::string ordinaryWebm(const QString& folder)
{
    // Both sources are endless; -t is what ends the recording, after two seconds of picture and
    // sound.
    return madeByFfmpeg(folder, u"ordinary.webm"_s,
                        {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=320x240:rate=25"_s, u"-f"_s, u"lavfi"_s,
                         u"-i"_s, u"sine=frequency=440"_s},
                        {u"-t"_s, u"2"_s, u"-c:v"_s, u"libvpx-vp9"_s, u"-deadline"_s, u"realtime"_s, u"-c:a"_s,
                         u"libopus"_s, u"-f"_s, u"webm"_s, u"-live"_s, u"1"_s});
}

// Encodes just two 4096x4096 frames, a key frame and the small unchanged one after it, then
// repeats the second until the wanted size is reached. Decoding must still produce a full picture
// per frame, so few bytes cost much work. All sizes share the one slow encode.
std::vector<std::string> stillFramesOfLargestPicture(const QString& folder, const std::vector<qint64>& sizes)
{
    // IVF: a 32-byte header, then each frame behind its size (4 bytes) and time (8 bytes), little-endian.
    const std::string two = madeByFfmpeg(folder, u"two.ivf"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=black:s=4096x4096:r=30"_s},
                                         {u"-frames:v"_s, u"2"_s, u"-c:v"_s, u"libvpx"_s, u"-deadline"_s, u"realtime"_s,
                                          u"-cpu-used"_s, u"16"_s, u"-f"_s, u"ivf"_s});
    const auto little = [](const std::string& data, size_t at, int width) {
        quint64 value = 0;
        // Starts at the highest byte, the last one stored. The cast to quint8 keeps bytes from
        // 0x80 up from being extended as negative numbers.
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | quint8(data[at + size_t(i)]);
        return value;
    };
    const auto frameHeader = [](quint64 size, quint64 time) {
        std::string header(12, '\0');
        for (int i = 0; i < 4; ++i)
            header[size_t(i)] = char(size >> (8 * i) & 0xff);
        for (int i = 0; i < 8; ++i)
            header[size_t(4 + i)] = char(time >> (8 * i) & 0xff);
        return header;
    };
    // Failure still returns one empty string per requested size, so callers may index the result
    // or take its front.
    if (two.size() < 32 + 12)
        return std::vector<std::string>(sizes.size());
    const size_t keySize = little(two, 32, 4);
    const size_t interAt = 32 + 12 + keySize;
    if (interAt + 12 > two.size())
        return std::vector<std::string>(sizes.size());
    const std::string key = two.substr(32 + 12, keySize);
    const std::string still = two.substr(interAt + 12, little(two, interAt, 4));
    std::vector<std::string> made;
    for (const qint64 bytes : sizes) {
        std::string ivf = two.substr(0, 32) + frameHeader(key.size(), 0) + key;
        // Serves as both the count so far and the next frame's time: the key frame is 0 and the
        // repeats run 1, 2, 3 and on. The size is a lower bound, passed by less than one repeated
        // frame with its header.
        quint64 frames = 1;
        for (; qint64(ivf.size()) < bytes; ++frames)
            ivf += frameHeader(still.size(), frames) + still;
        // Bytes 24 to 27 of the file header hold the frame count, which was copied from the
        // two-frame original.
        for (int i = 0; i < 4; ++i)
            ivf[size_t(24 + i)] = char(frames >> (8 * i) & 0xff);
        const QString repeated = QDir(folder).filePath(u"still.ivf"_s);
        QFile file(repeated);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(ivf.data(), qint64(ivf.size())) == qint64(ivf.size()));
        // Closing flushes the data before ffmpeg opens the file; the next round overwrites it.
        file.close();
        // Streams are copied, not encoded again, so the repeated frames survive as they are. The
        // size asked for is that of the IVF file; the WebM differs a little through its own
        // framing.
        made.push_back(madeByFfmpeg(folder, u"still.webm"_s, {u"-f"_s, u"ivf"_s, u"-i"_s, repeated},
                                    {u"-c"_s, u"copy"_s, u"-f"_s, u"webm"_s, u"-live"_s, u"1"_s}));
    }
    return made;
}

std::string stillFramesOfLargestPicture(const QString& folder, qint64 bytes)
{
    return stillFramesOfLargestPicture(folder, std::vector<qint64>{bytes}).front();
}

std::string browserRecordingOf(const QString& folder, qint64 bytes)
{
    const QString piece = QDir(folder).filePath(u"piece.webm"_s);
    const std::string two = madeByFfmpeg(
        folder, u"piece.webm"_s,
        {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=640x360:rate=30"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
         u"sine=frequency=440"_s},
        {u"-t"_s, u"2"_s, u"-c:v"_s, u"libvpx-vp9"_s, u"-deadline"_s, u"realtime"_s, u"-cpu-used"_s, u"8"_s, u"-b:v"_s,
         u"2500k"_s, u"-minrate"_s, u"2500k"_s, u"-maxrate"_s, u"2500k"_s, u"-c:a"_s, u"libopus"_s, u"-f"_s, u"webm"_s,
         u"-live"_s, u"1"_s});
    // An empty piece must stop here, as its size is the divisor below.
    if (two.empty() || qint64(two.size()) >= bytes)
        return two;
    // The same two seconds over again, their streams copied: a long recording made in a moment.
    const qint64 loops = (bytes + qint64(two.size()) - 1) / qint64(two.size()) - 1;
    return madeByFfmpeg(folder, u"long.webm"_s, {u"-stream_loop"_s, QString::number(loops), u"-i"_s, piece},
                        {u"-c"_s, u"copy"_s, u"-f"_s, u"webm"_s, u"-live"_s, u"1"_s});
}

std::vector<HostileMedia> smallCostlyFlood(const QString& folder)
{
    // Makes 44 sizes: two of 120,000 bytes, 38 rising from 72,564 to 120,000, and four of about
    // 4.19 MiB.
    std::vector<qint64> sizes{120'000, 120'000};
    for (int i = 2; i < 40; ++i)
        sizes.push_back(70'000 + qint64(i) * 50'000 / 39);
    for (int i = 0; i < 4; ++i)
        sizes.push_back(qint64(4.19 * 1024 * 1024));
    std::vector<HostileMedia> flood;
    // The name is built before the entry is added, so numbering starts at flood-00 and ends at
    // flood-43.
    for (std::string& bytes : stillFramesOfLargestPicture(folder, sizes))
        flood.push_back({u"flood-%1.webm"_s.arg(flood.size(), 2, 10, QChar(u'0')).toStdString(), std::move(bytes)});
    return flood;
}

std::vector<HostileMedia> hostileMedia(const QString& folder)
{
    return {{"gap.webm", framesTenHoursApart(folder)},
            {"huge.webm", keyFrameClaimingHugePicture(folder)},
            {"huge.mp4", mp4ClaimingHugePicture(folder)},
            {"endless.mp4", mp4WithEndlessHeader(folder)},
            {"cut.webm", truncatedWebm(folder)},
            {"playlist.webm", playlistBehindWebmMagic()}};
}

namespace {

// Takes the number from a line such as "VmRSS:   1234 kB". -1 means that the process is gone or
// has no such line, as with a zombie.
long residentKilobytes(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The state letter of /proc/<pid>/stat ("pid (name) S ..."): it follows the name's closing parenthesis.
char stateOf(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Searches from the end because a process name may itself contain a parenthesis.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : char(0);
}

void addChildren(qint64 pid, ProcessTree& tree, int depth)
{
    // Direct children are at depth 0, so at most nine generations are recorded.
    if (depth > 8)
        return;
    // The kernel lists children under the thread that started them, so every thread of the process
    // has to be visited.
    for (const QString& task : QDir(u"/proc/%1/task"_s.arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(u"/proc/%1/task/%2/children"_s.arg(pid).arg(task));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& word : children.readAll().split(' ')) {
            const qint64 child = word.trimmed().toLongLong();
            // The list ends in a space, whose empty last word reads as 0. Ended children are
            // passed over together with anything below them.
            if (child <= 0 || !isAlive(child))
                continue;
            // The three lists grow together, so one index means the same child in each; a name
            // that cannot be read still takes its place as an empty string.
            tree.children.push_back(child);
            tree.stopped.append(stateOf(child) == 'T');
            QFile comm(u"/proc/%1/comm"_s.arg(child));
            tree.names.append(comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : QString());
            // A child may end after the check above and read as -1, which must not lower the sum.
            tree.childrenKilobytes += std::max(0L, residentKilobytes(child));
            addChildren(child, tree, depth + 1);
        }
    }
}

}  // namespace

// State 0 means that no state could be read; a zombie counts as ended although its /proc entry
// remains until its parent collects it.
bool isAlive(qint64 pid)
{
    const char state = stateOf(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

void waitUntilSettled(qint64 pid)
{
    long last = -1;
    int steady = 0;
    // Ten readings in a row equal to the one before, 100 ms apart, count as settled. After 300
    // rounds, about 30 seconds, it returns all the same without telling the caller. A process
    // already gone reads -1 throughout and takes about one second.
    for (int round = 0; round < 300 && steady < 10; ++round) {
        const long now = residentKilobytes(pid);
        steady = now == last ? steady + 1 : 0;
        last = now;
        QThread::msleep(100);
    }
}

ProcessTree processTree(qint64 pid)
{
    ProcessTree tree;
    // -1 marks a process that has ended, and its children are then not looked for.
    tree.ownKilobytes = isAlive(pid) ? residentKilobytes(pid) : -1;
    if (tree.ownKilobytes >= 0)
        addChildren(pid, tree, 0);
    return tree;
}

}  // namespace corvane::test
