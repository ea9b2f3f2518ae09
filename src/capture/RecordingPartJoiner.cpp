/*
 * Copies encoded packets of several parts into one mp4 in two passes. The first walks the opened
 * parts' streams, adds the movie's tracks and fills a table from part and stream to track; the
 * header comes after it, because a stream can't be added once the header is written. The second
 * reads the parts in list order, shifts packet times by a running cursor and writes the packets to
 * their tracks.
 */
#include "capture/RecordingPartJoiner.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QHash>
#include <QPair>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using namespace media;

// Where one movie track has got to: its last decoding time, to keep the times rising across parts.
struct Track {
    AVStream* stream = nullptr;
    // In the movie stream's time base; unset until the track's first packet with a decoding time.
    std::int64_t lastDts = AV_NOPTS_VALUE;
};

}  // namespace

Result<Done> RecordingPartJoiner::join(const QStringList& parts, const QString& destination,
                                       const OutputFile::WriteGate& gate)
{
    if (parts.isEmpty())
        return Error{ErrorCode::NotFound, u"no part to join"_s, 0, u"displayNotFound"_s};
    if (parts.size() == 1)
        return moveExclusive(parts.first(), destination);

    // Opening the parts before the destination is created lets an unreadable part fail while there
    // is no output yet.
    std::vector<InputFile> inputs;
    for (const QString& part : parts) {
        Result<InputFile> opened = openInput(part);
        if (!opened)
            return Error{opened.error().code, part + u": "_s + opened.error().detail};
        inputs.push_back(std::move(opened).value());
    }

    Result<std::unique_ptr<OutputFile>> created = OutputFile::create(destination, "mp4", gate);
    if (!created)
        return created.error();
    OutputFile& output = *created.value();

    // (media type, index among the part's tracks of that type) → movie track; and per part, per stream.
    QHash<QPair<int, int>, int> trackOfKey;
    std::vector<Track> tracks;
    std::vector<std::vector<int>> trackOfStream(inputs.size());
    for (std::size_t part = 0; part < inputs.size(); ++part) {
        const AVFormatContext* input = inputs[part].get();
        QHash<int, int> countOfType;
        trackOfStream[part].assign(input->nb_streams, -1);
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* stream = input->streams[i];
            const int type = stream->codecpar->codec_type;
            if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
                continue;
            // A part with video, sound and sound gets the keys (video, 0), (audio, 0), (audio, 1);
            // the same key in a later part finds the same track, whatever the stream order.
            const int index = countOfType.value(type, 0);
            countOfType[type] = index + 1;
            const QPair<int, int> key{type, index};
            auto found = trackOfKey.constFind(key);
            if (found == trackOfKey.constEnd()) {
                // The first part with this key settles the track's codec parameters; later parts
                // just add packets, so they must be encoded with matching settings.
                AVStream* added = output.addStream();
                if (!added)
                    return mediaError(u"no memory"_s);
                if (const int status = avcodec_parameters_copy(added->codecpar, stream->codecpar); status < 0)
                    return mediaError(u"can't describe a track"_s, status);
                // Zero lets the muxer pick the tag that fits its own container.
                added->codecpar->codec_tag = 0;
                added->time_base = stream->time_base;
                if (std::size_t size = 0; const std::uint8_t* matrix =
                                              av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
                    if (std::uint8_t* copy = av_stream_new_side_data(added, AV_PKT_DATA_DISPLAYMATRIX, size))
                        std::copy(matrix, matrix + size, copy);
                }
                found = trackOfKey.insert(key, static_cast<int>(tracks.size()));
                tracks.push_back(Track{added});
            }
            trackOfStream[part][i] = *found;
        }
    }
    if (tracks.empty())
        return mediaError(u"the parts hold no track"_s);
    if (Result<Done> header = output.writeHeader(); !header)
        return header;

    Packet packet = makePacket();
    if (!packet)
        return mediaError(u"no memory"_s);
    std::int64_t cursor = 0;  // microseconds
    for (std::size_t part = 0; part < inputs.size(); ++part) {
        AVFormatContext* input = inputs[part].get();
        const std::int64_t start = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
        while (true) {
            const int status = av_read_frame(input, packet.get());
            if (status == AVERROR_EOF)
                break;
            if (status < 0)
                return mediaError(parts[static_cast<qsizetype>(part)] + u": can't read"_s, status);
            // -1 marks a stream that is neither video nor audio; an index beyond the table is a
            // stream that turned up after the table was built.
            const int index = packet->stream_index < static_cast<int>(trackOfStream[part].size())
                                  ? trackOfStream[part][packet->stream_index]
                                  : -1;
            if (index < 0) {
                av_packet_unref(packet.get());
                continue;
            }
            Track& track = tracks[static_cast<std::size_t>(index)];
            const AVRational from = input->streams[packet->stream_index]->time_base;
            // Read here rather than remembered from the setup, since writing the header may change
            // a stream's time base.
            const AVRational to = track.stream->time_base;
            // Counted in the source's time base, before rescaling: with the cursor at 4,000,000, a
            // start of 0 and a 1/90000 base, the shift is 360,000.
            const std::int64_t offset = av_rescale_q(cursor - start, AV_TIME_BASE_Q, from);
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts += offset;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts += offset;
            av_packet_rescale_ts(packet.get(), from, to);
            // A part whose first frame sits a hair before its start must not go back in time.
            if (packet->dts != AV_NOPTS_VALUE && track.lastDts != AV_NOPTS_VALUE && packet->dts <= track.lastDts) {
                // After a last time of 900, a packet at 898 moves to 901; a presentation time of
                // 900 follows to 901, as it may not lie before decoding.
                packet->dts = track.lastDts + 1;
                if (packet->pts != AV_NOPTS_VALUE && packet->pts < packet->dts)
                    packet->pts = packet->dts;
            }
            if (packet->dts != AV_NOPTS_VALUE)
                track.lastDts = packet->dts;
            packet->stream_index = track.stream->index;
            packet->pos = -1;
            if (Result<Done> written = output.write(packet.get()); !written)
                return written;
        }
        if (input->duration == AV_NOPTS_VALUE || input->duration <= 0)
            return mediaError(parts[static_cast<qsizetype>(part)] + u": no duration"_s);
        // The container's duration moves the cursor for all tracks alike, so sound and picture
        // stay aligned even when one track ended earlier: after parts of 4 s and 2.5 s, the third
        // starts at 6,500,000.
        cursor += input->duration;
    }
    return output.finish();
}

}  // namespace corvane
