#include "audio/MediaInput.h"

#include "foundation/RegularFile.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cerrno>

namespace corvane {

void MediaInputCloser::operator()(AVFormatContext* context) const
{
    avformat_close_input(&context);
}

std::variant<MediaInput, MediaInputFailure> openMediaInput(const QString& path, const char* formats)
{
    // Checked on an open descriptor, which libav then opens again by its own name: what stands at the
    // path cannot change in between.
    const Result<RegularFile> file = RegularFile::open(path);
    if (!file)
        return MediaInputFailure{MediaInputFailure::Step::Refused, AVERROR(EINVAL), file.error().detail};
    av_log_set_level(AV_LOG_ERROR);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", formats, 0);
    AVFormatContext* opened = nullptr;
    // "file:" keeps the name from being read as a protocol.
    const QByteArray url = "file:" + file.value().openedPath();
    const int openStatus = avformat_open_input(&opened, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (openStatus < 0)
        return MediaInputFailure{MediaInputFailure::Step::Open, openStatus};
    MediaInput format(opened);
    if (const int status = avformat_find_stream_info(format.get(), nullptr); status < 0)
        return MediaInputFailure{MediaInputFailure::Step::StreamInfo, status};
    return format;
}

}  // namespace corvane
