#include "audio/MediaInput.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace corvane {

void MediaInputCloser::operator()(AVFormatContext* context) const
{
    avformat_close_input(&context);
}

std::variant<MediaInput, MediaInputFailure> openMediaInput(const QString& path, const char* formats)
{
    av_log_set_level(AV_LOG_ERROR);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", formats, 0);
    AVFormatContext* opened = nullptr;
    const int openStatus = avformat_open_input(&opened, path.toUtf8().constData(), nullptr, &options);
    av_dict_free(&options);
    if (openStatus < 0)
        return MediaInputFailure{MediaInputFailure::Step::Open, openStatus};
    MediaInput format(opened);
    if (const int status = avformat_find_stream_info(format.get(), nullptr); status < 0)
        return MediaInputFailure{MediaInputFailure::Step::StreamInfo, status};
    return format;
}

}  // namespace corvane
