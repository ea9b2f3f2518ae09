#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVideoFrame>

#include <functional>
#include <optional>

namespace corvane::test {

// Makes a media file with the ffmpeg program; false (with its message printed) when it fails.
bool makeMedia(const QStringList& arguments);

// What a media file holds, read with libavformat.
struct ProbedStream {
    int type = -1;  // AVMediaType
    int codec = 0;  // AVCodecID
    int profile = -1;
    int width = 0;
    int height = 0;
    double seconds = 0;
    long long bitRate = 0;
    double rotation = 0;  // degrees of the display matrix, 0 without one
    QList<double> packetTimes;     // seconds, in file order
    QList<QByteArray> packetHashes;
};
struct Probe {
    double seconds = 0;
    QList<ProbedStream> streams;
    [[nodiscard]] QList<ProbedStream> ofType(int type) const;
};
std::optional<Probe> probe(const QString& path);

// Copies a file's streams into a new MP4 whose first video stream carries a rotation matrix.
bool remuxRotated(const QString& source, const QString& destination, double degrees);

// The first picture of the first video stream at or after seconds, as RGB; null when there is none.
QImage pictureAt(const QString& path, double seconds);
// Every picture of the first video stream in order, as RGB with its time, until take returns false.
void eachPicture(const QString& path, const std::function<bool(double seconds, const QImage& picture)>& take);

// A camera frame of one colour in any of the RGB, YUV and grey formats a camera hands over (YUV as
// BT.601 limited range, grey as the colour's luma); an invalid frame for any other format.
QVideoFrame solidFrame(QSize size, QVideoFrameFormat::PixelFormat format, QColor color);

// Power of one frequency in 16 kHz mono 16-bit samples (Goertzel), per sample squared.
double powerAt(const QByteArray& pcm, double frequency);

// Seconds that play: the end of the last packet read with the media toolkit's reader, whose reading
// stops at the first packet it cannot read; -1 when the file does not open.
double playableSeconds(const QString& path);
// A copy of a fragmented MP4 as it is now, cut after its last whole fragment (a moof and its mdat), at
// copy; false when it holds none. What a file held before a disk filled, as the reader would see it.
bool copyWholeFragments(const QString& path, const QString& copy);

QByteArray contents(const QString& path);
QStringList entries(const QString& folder);  // names, hidden ones too

}  // namespace corvane::test
