#include "FileResponse.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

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

}  // namespace

bool streamFile(const httplib::Request& request, httplib::Response& response, const QString& path, qint64 size,
                const QString& contentType)
{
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

QString httpDate(qint64 micros)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC);
    return QLocale::c().toString(time, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
}

}  // namespace corvane::localbackend
