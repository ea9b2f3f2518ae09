#include "http/FileResponse.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace corvane::localbackend {

namespace {

constexpr size_t chunkSize = 64 * 1024;

// One open file and one buffer per response, shared by the provider's calls and closed by its releaser.
struct OpenFile {
    int fd = -1;
    std::vector<char> buffer;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// True when at least one of the requested ranges has a byte inside the file.
bool satisfiable(const httplib::Ranges& ranges, qint64 size)
{
    return std::any_of(ranges.begin(), ranges.end(), [size](const httplib::Range& range) {
        if (range.first < 0)
            return range.second > 0 && size > 0;  // a suffix of the last bytes
        return range.first < size;
    });
}

// Several ranges in one request: cpp-httplib frames them as multipart/byteranges from the response's
// body, which a provider leaves empty (a total of 0 and no data). A server may answer such a request
// with the whole file, and that is what happens here: the ranges are dropped before the answer is made.
// The request is the library's own object, handed to the handler as const.
void wholeForSeveralRanges(const httplib::Request& request)
{
    if (request.ranges.size() > 1)
        const_cast<httplib::Request&>(request).ranges.clear();
}

}  // namespace

bool streamFile(const httplib::Request& request, httplib::Response& response, const QString& path, qint64 size,
                const QString& contentType)
{
    if (!request.ranges.empty() && !satisfiable(request.ranges, size)) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return true;
    }
    wholeForSeveralRanges(request);
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (file->fd < 0)
        return false;
    file->buffer.resize(chunkSize);
    response.status = request.ranges.empty() ? 200 : 206;
    response.set_content_provider(
        size_t(size), contentType.toStdString(),
        [file](size_t offset, size_t length, httplib::DataSink& sink) {
            const ssize_t read = ::pread(file->fd, file->buffer.data(), std::min(length, chunkSize), off_t(offset));
            if (read <= 0)
                return false;  // the file shrank under us: end the reply rather than send garbage
            return sink.write(file->buffer.data(), size_t(read));
        },
        [file](bool) {});
    return true;
}

void streamBytes(const httplib::Request& request, httplib::Response& response, const QByteArray& bytes,
                 const QString& contentType)
{
    const qint64 size = bytes.size();
    if (!request.ranges.empty() && !satisfiable(request.ranges, size)) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    wholeForSeveralRanges(request);
    response.status = request.ranges.empty() ? 200 : 206;
    response.set_content_provider(
        size_t(size), contentType.toStdString(),
        [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
            if (offset >= size_t(bytes.size()))
                return false;
            return sink.write(bytes.constData() + offset, std::min(length, size_t(bytes.size()) - offset));
        },
        [](bool) {});
}

QString httpDate(qint64 micros)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC);
    return QLocale::c().toString(time, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
}

}  // namespace corvane::localbackend
