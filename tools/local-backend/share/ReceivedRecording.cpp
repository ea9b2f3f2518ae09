#include "share/ReceivedRecording.h"

#include "share/MediaPrograms.h"

#include "foundation/FileWrites.h"
#include "foundation/RecordingLength.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <optional>

namespace corvane::localbackend {

namespace {

// Processor time ffprobe gets: a base for starting, then a share for every MiB it reads (it decodes
// nothing but a few frames; 17 MiB of 60,000 packets takes it under a second).
constexpr double measureBaseSeconds = 30;
constexpr double measureSecondsPerMebibyte = 0.5;
// A busy machine runs the programs at a lower priority: the wall-clock bound is looser than the CPU's.
constexpr int wallFactor = 4;
constexpr int wallExtraSeconds = 60;
// Beyond this a stream has nothing to do with a recording: its packets are not looked at.
constexpr int streamLimit = 64;

// The demuxer of each kind of recording the page takes: named, so ffmpeg never guesses from content.
QString demuxerOf(const QString& extension)
{
    if (extension == QLatin1String("webm"))
        return QStringLiteral("matroska");
    if (extension == QLatin1String("mp4") || extension == QLatin1String("mov") || extension == QLatin1String("m4a"))
        return QStringLiteral("mov");
    return {};
}

// The name the programs read or write: a file, whatever characters its path holds.
QString programPath(const QString& path)
{
    return QStringLiteral("file:") + path;
}

double mebibytesOf(const QString& path)
{
    return double(std::max<qint64>(0, QFileInfo(path).size())) / (1024 * 1024);
}

MediaPrograms::Limits limitsFor(double cpuSeconds)
{
    const int cpu = int(std::min(cpuSeconds, 24.0 * 3600));
    return MediaPrograms::Limits{ReceivedRecording::programMemory, cpu, cpu * wallFactor + wallExtraSeconds};
}

// The fields of one line of ffprobe's compact output: "packet|stream_index=0|pts_time=1.5|...".
QHash<QByteArrayView, QByteArrayView> fieldsOf(QByteArrayView line, QByteArrayView* section)
{
    QHash<QByteArrayView, QByteArrayView> fields;
    qsizetype start = 0;
    bool first = true;
    while (start <= line.size()) {
        qsizetype end = line.indexOf('|', start);
        if (end < 0)
            end = line.size();
        const QByteArrayView part = line.sliced(start, end - start);
        if (first) {
            *section = part;
            first = false;
        } else if (const qsizetype equals = part.indexOf('='); equals > 0) {
            fields.insert(part.first(equals), part.sliced(equals + 1));
        }
        start = end + 1;
    }
    return fields;
}

std::optional<double> numberOf(QByteArrayView text)
{
    bool ok = false;
    const double value = QByteArray(text.data(), text.size()).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// How far an ffmpeg run got, from its progress lines ("total_size=", "out_time_us="): what it wrote,
// and the time of the recording it reached.
struct RewriteProgress {
    qint64 written = 0;
    double reached = 0;

    void read(QByteArrayView line)
    {
        if (line.startsWith("total_size="))
            written = QByteArray(line.sliced(11).toByteArray()).toLongLong();
        else if (line.startsWith("out_time_us="))
            reached = double(QByteArray(line.sliced(12).toByteArray()).toLongLong()) / 1e6;
    }
    // The whole file's size at the rate written so far, for a recording of `seconds`; -1 when unknown.
    [[nodiscard]] qint64 wholeFor(std::optional<double> seconds) const
    {
        if (written <= 0 || reached <= 0 || !seconds || *seconds <= 0)
            return -1;
        return qint64(double(written) * std::max(1.0, *seconds / reached));
    }
};

ReceivedRecording::Rewrite rewriteAsMp4(MediaPrograms& programs, const QString& source, const QString& destination,
                                        const QStringList& codecs, const MediaPrograms::Limits& limits,
                                        RewriteProgress& progress)
{
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                          QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-progress"),
                          // Its progress to standard output: how far it got, should the disk fill up.
                          QStringLiteral("pipe:1"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
                          // A frame larger than any recording is refused by the decoder before it is made.
                          QStringLiteral("-max_pixels"), QString::number(ReceivedRecording::largestPicture),
                          QStringLiteral("-threads"), QStringLiteral("2"),
                          QStringLiteral("-f"), demuxerOf(QStringLiteral("webm")), QStringLiteral("-i"),
                          programPath(source),
                          // One picture and one sound: a recorder's extra tracks are not the recording.
                          QStringLiteral("-map"), QStringLiteral("0:v:0?"), QStringLiteral("-map"),
                          QStringLiteral("0:a:0?"), QStringLiteral("-dn"), QStringLiteral("-sn")};
    arguments << codecs;
    arguments << QStringLiteral("-movflags") << QStringLiteral("+faststart") << QStringLiteral("-f")
              << QStringLiteral("mp4") << QStringLiteral("-y") << programPath(destination);
    progress = {};
    const MediaPrograms::Ending ending = programs.run(QStringLiteral("ffmpeg"), arguments, limits,
                                                      [&progress](QByteArrayView line) { progress.read(line); });
    if (ending == MediaPrograms::Ending::Done)
        return ReceivedRecording::Rewrite::Made;
    corvane::removeFile(destination);
    if (ending == MediaPrograms::Ending::NoRoom)
        return ReceivedRecording::Rewrite::NoRoom;
    return ending == MediaPrograms::Ending::Stopped ? ReceivedRecording::Rewrite::Stopped
                                                    : ReceivedRecording::Rewrite::Refused;
}

}  // namespace

bool ReceivedRecording::Measured::pictureTooLarge() const
{
    return width > longestSide || height > longestSide || qint64(width) * qint64(height) > largestPicture;
}

std::optional<ReceivedRecording::Measured> ReceivedRecording::measure(MediaPrograms& programs, const QString& path,
                                                                      const QString& extension)
{
    const QString format = demuxerOf(extension);
    if (format.isEmpty())
        return std::nullopt;
    struct Stream {
        QByteArray type;
        int width = 0;
        int height = 0;
        qint64 packets = 0;
        double start = INFINITY;
        double end = -INFINITY;
    };
    QHash<int, Stream> streams;
    // Packets come first, then the streams they belong to; only a few numbers are kept of each.
    const auto line = [&](QByteArrayView text) {
        QByteArrayView section;
        const auto fields = fieldsOf(text, &section);
        if (section == "packet") {
            const int index = QByteArray(fields.value("stream_index").toByteArray()).toInt();
            if (index < 0 || index >= streamLimit)
                return;
            const std::optional<double> at = numberOf(fields.value("pts_time"));
            if (!at)
                return;
            Stream& stream = streams[index];
            ++stream.packets;
            stream.start = std::min(stream.start, *at);
            stream.end = std::max(stream.end, *at + std::max(0.0, numberOf(fields.value("duration_time")).value_or(0)));
        } else if (section == "stream") {
            const int index = QByteArray(fields.value("index").toByteArray()).toInt();
            if (index < 0 || index >= streamLimit)
                return;
            Stream& stream = streams[index];
            stream.type = fields.value("codec_type").toByteArray();
            stream.width = QByteArray(fields.value("width").toByteArray()).toInt();
            stream.height = QByteArray(fields.value("height").toByteArray()).toInt();
        }
    };
    const MediaPrograms::Ending ending = programs.run(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
         QStringLiteral("-max_pixels"), QString::number(largestPicture), QStringLiteral("-f"), format,
         QStringLiteral("-show_entries"),
         QStringLiteral("stream=index,codec_type,width,height:packet=stream_index,pts_time,duration_time"),
         QStringLiteral("-of"), QStringLiteral("compact=p=1:nk=0"), programPath(path)},
        limitsFor(measureBaseSeconds + mebibytesOf(path) * measureSecondsPerMebibyte), line);
    if (ending != MediaPrograms::Ending::Done)
        return std::nullopt;

    Measured measured;
    double start = INFINITY;
    double end = -INFINITY;
    bool sawPicture = false;
    for (auto it = streams.cbegin(); it != streams.cend(); ++it) {
        const Stream& stream = it.value();
        const bool video = stream.type == "video";
        const bool audio = stream.type == "audio";
        if (!video && !audio)
            continue;
        if (video) {
            // The first picture stream is the one rewritten; the others are refused by their size too.
            if (!sawPicture || stream.width * qint64(stream.height) > measured.width * qint64(measured.height)) {
                measured.width = stream.width;
                measured.height = stream.height;
            }
            sawPicture = true;
        } else {
            measured.hasAudio = measured.hasAudio || stream.packets > 0;
        }
        if (stream.packets > 0) {
            start = std::min(start, stream.start);
            end = std::max(end, stream.end);
        }
    }
    // From the first packet's time (or 0, when a sound's priming starts before it) to the last one's end.
    if (std::isfinite(end) && std::isfinite(start)) {
        const double seconds = end - std::max(0.0, start);
        measured.tooLong = seconds > longestRecordingSeconds;
        if (seconds > 0 && !measured.tooLong)
            measured.seconds = seconds;
    }
    return measured;
}

ReceivedRecording::Rewrite ReceivedRecording::toMp4(MediaPrograms& programs, const QString& source,
                                                    const Measured& measured, const QString& destination,
                                                    qint64* mp4Bytes)
{
    if (measured.pictureTooLarge() || measured.tooLong)
        return Rewrite::Refused;
    const MediaPrograms::Limits limits = rewriteLimits(QFileInfo(source).size());
    RewriteProgress progress;
    const auto ended = [&](Rewrite rewrite) {
        if (mp4Bytes)
            *mp4Bytes = rewrite == Rewrite::NoRoom ? progress.wholeFor(measured.seconds) : -1;
        return rewrite;
    };
    // Copied, the picture stays as it was and the rewrite takes moments; VP8 (what some browsers
    // record) has no place in MP4 and is encoded.
    const Rewrite copied =
        rewriteAsMp4(programs, source, destination, {QStringLiteral("-c"), QStringLiteral("copy")}, limits, progress);
    if (copied != Rewrite::Refused)
        return ended(copied);
    // Frames keep their own times (a gap in the recording is not filled with copies of a frame), and
    // the encoder keeps no look-ahead: its memory stays a few pictures' worth.
    return ended(rewriteAsMp4(programs, source, destination,
                              {QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-c:v"),
                               QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
                               QStringLiteral("-tune"), QStringLiteral("zerolatency"), QStringLiteral("-threads"),
                               QStringLiteral("2"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                               QStringLiteral("-vf"), QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2"),
                               QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                               QStringLiteral("128k")},
                              limits, progress));
}

MediaPrograms::Limits ReceivedRecording::rewriteLimits(qint64 bytes)
{
    return limitsFor(rewriteBaseSeconds + double(std::max<qint64>(0, bytes)) / (1024 * 1024) * rewriteSecondsPerMebibyte);
}

}  // namespace corvane::localbackend
