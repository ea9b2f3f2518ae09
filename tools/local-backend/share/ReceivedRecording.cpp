#include "share/ReceivedRecording.h"

#include "foundation/FileWrites.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace corvane::localbackend {

namespace {

// An hour of screen encoded on a slow machine; a program still running then is stuck on its input.
constexpr int convertMilliseconds = 60 * 60 * 1000;
constexpr int probeMilliseconds = 60 * 1000;

// The demuxer of each kind of recording the page takes: named, so ffmpeg never guesses from content.
QString demuxerOf(const QString& extension)
{
    if (extension == QLatin1String("webm"))
        return QStringLiteral("matroska");
    if (extension == QLatin1String("mp4") || extension == QLatin1String("mov") || extension == QLatin1String("m4a"))
        return QStringLiteral("mov");
    return {};
}

// Runs a program of the system with its arguments (no shell); its standard output when it ends well.
std::optional<QByteArray> runMediaProgram(const QString& name, const QStringList& arguments, int milliseconds)
{
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        std::fprintf(stderr, "local-backend: %s is missing: received recordings are kept as sent\n",
                     name.toLocal8Bit().constData());
        return std::nullopt;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(probeMilliseconds))
        return std::nullopt;
    if (!process.waitForFinished(milliseconds)) {
        process.kill();
        process.waitForFinished(probeMilliseconds);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

bool rewriteAsMp4(const QString& source, const QString& destination, const QStringList& codecs)
{
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                          QStringLiteral("error"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
                          QStringLiteral("-f"), demuxerOf(QStringLiteral("webm")), QStringLiteral("-i"), source,
                          // One picture and one sound: a recorder's extra tracks are not the recording.
                          QStringLiteral("-map"), QStringLiteral("0:v:0?"), QStringLiteral("-map"),
                          QStringLiteral("0:a:0?"), QStringLiteral("-dn"), QStringLiteral("-sn")};
    arguments << codecs;
    arguments << QStringLiteral("-movflags") << QStringLiteral("+faststart") << QStringLiteral("-f")
              << QStringLiteral("mp4") << QStringLiteral("-y") << destination;
    if (runMediaProgram(QStringLiteral("ffmpeg"), arguments, convertMilliseconds))
        return true;
    corvane::removeFile(destination);
    return false;
}

}  // namespace

std::optional<ReceivedRecording::Facts> ReceivedRecording::probe(const QString& path, const QString& extension)
{
    const QString format = demuxerOf(extension);
    if (format.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> output = runMediaProgram(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
         QStringLiteral("-f"), format, QStringLiteral("-show_entries"),
         QStringLiteral("format=duration:stream=codec_type"), QStringLiteral("-of"), QStringLiteral("json"), path},
        probeMilliseconds);
    if (!output)
        return std::nullopt;
    const QJsonObject probed = QJsonDocument::fromJson(*output).object();
    bool number = false;
    const double seconds = probed.value(QLatin1String("format")).toObject().value(QLatin1String("duration")).toString()
                               .toDouble(&number);
    if (!number || !std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    Facts facts;
    facts.seconds = seconds;
    for (const QJsonValue stream : probed.value(QLatin1String("streams")).toArray()) {
        if (stream.toObject().value(QLatin1String("codec_type")).toString() == QLatin1String("audio"))
            facts.hasAudio = true;
    }
    return facts;
}

bool ReceivedRecording::toMp4(const QString& source, const QString& destination)
{
    // Copied, the picture stays as it was and the rewrite takes moments; VP8 (what some browsers
    // record) has no place in MP4 and is encoded.
    if (rewriteAsMp4(source, destination, {QStringLiteral("-c"), QStringLiteral("copy")}))
        return true;
    return rewriteAsMp4(source, destination,
                   {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                    QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                    QStringLiteral("-vf"), QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2"),
                    QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k")});
}

ReceivedRecording::Prepared ReceivedRecording::prepare(ObjectStore& objects, const ObjectStore::Upload& sent,
                                                       const QString& extension, const QString& workFolder)
{
    Prepared prepared;
    prepared.extension = extension;
    QTemporaryDir work(workFolder + QStringLiteral("/received-XXXXXX"));
    if (!work.isValid())
        return prepared;
    const QString source = work.filePath(QStringLiteral("sent.") + extension);
    if (!sent.copyTo(source))
        return prepared;
    if (extension != QLatin1String("webm")) {
        prepared.facts = probe(source, extension);
        return prepared;
    }
    const QString made = work.filePath(QStringLiteral("kept.mp4"));
    std::optional<Facts> facts;
    if (!toMp4(source, made) || !(facts = probe(made, QStringLiteral("mp4")))) {
        std::fprintf(stderr, "local-backend: a received WebM could not be rewritten as MP4; it is kept as sent\n");
        return prepared;
    }
    QFile file(made);
    std::unique_ptr<ObjectStore::Upload> upload = objects.beginUpload();
    if (!upload || !file.open(QIODevice::ReadOnly))
        return prepared;
    QByteArray chunk;
    while (!(chunk = file.read(qint64(1) << 20)).isEmpty()) {
        if (!upload->write(chunk.constData(), size_t(chunk.size())))
            return prepared;
    }
    if (file.error() != QFileDevice::NoError)
        return prepared;
    prepared.converted = std::move(upload);
    prepared.extension = QStringLiteral("mp4");
    prepared.facts = facts;
    return prepared;
}

}  // namespace corvane::localbackend
