/*
 * Turns camera frames into an H.264 movie, on a serial queue of its own. A caller's frame is given
 * its offset and posted; on the queue, its planes are mapped or converted to an image, scaled to
 * the movie's fixed size, encoded, and the resulting packets written at once. The first usable
 * frame opens output and encoder together, and a failed opening is rolled back so that a later
 * frame can try again. All encoder state belongs to the queue, while a lock orders new frames
 * against the end of the movie. Finishing flushes the encoder, completes the file and waits for
 * that.
 */
#include "capture/CameraTrackWriter.h"

#include "audio/RecordingTimeline.h"
#include "audio/SerialQueue.h"
#include "capture/MediaToolkit.h"
#include "foundation/Log.h"

#include <QImage>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace corvane {

using namespace media;

namespace {

// Every pts in the movie counts these ticks: a frame at 30 per second lasts 3000 of them, one at
// 25 per second 3600.
constexpr AVRational timeBase{1, 90000};
constexpr AVRational nanoseconds{1, 1'000'000'000};
// The length given to a frame before the next one shows how long it lasts.
constexpr std::int64_t assumedFramePeriod = 90000 / 30;

// Maps to the layout with the same bytes in memory. Premultiplied and plain alpha share an entry
// because the 4:2:0 picture they are scaled into has no alpha. AV_PIX_FMT_NONE is no error: it
// sends the frame through Qt's conversion in Pixels.
AVPixelFormat libraryFormat(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_ARGB8888:
    case QVideoFrameFormat::Format_ARGB8888_Premultiplied:
        return AV_PIX_FMT_ARGB;
    case QVideoFrameFormat::Format_XRGB8888:
        return AV_PIX_FMT_0RGB;
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRA8888_Premultiplied:
        return AV_PIX_FMT_BGRA;
    case QVideoFrameFormat::Format_BGRX8888:
        return AV_PIX_FMT_BGR0;
    case QVideoFrameFormat::Format_ABGR8888:
        return AV_PIX_FMT_ABGR;
    case QVideoFrameFormat::Format_XBGR8888:
        return AV_PIX_FMT_0BGR;
    case QVideoFrameFormat::Format_RGBA8888:
        return AV_PIX_FMT_RGBA;
    case QVideoFrameFormat::Format_RGBX8888:
        return AV_PIX_FMT_RGB0;
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12:  // its chroma planes swapped back when read
        return AV_PIX_FMT_YUV420P;
    case QVideoFrameFormat::Format_YUV422P:
        return AV_PIX_FMT_YUV422P;
    case QVideoFrameFormat::Format_UYVY:
        return AV_PIX_FMT_UYVY422;
    case QVideoFrameFormat::Format_YUYV:
        return AV_PIX_FMT_YUYV422;
    case QVideoFrameFormat::Format_NV12:
        return AV_PIX_FMT_NV12;
    case QVideoFrameFormat::Format_NV21:
        return AV_PIX_FMT_NV21;
    case QVideoFrameFormat::Format_Y8:
        return AV_PIX_FMT_GRAY8;
    case QVideoFrameFormat::Format_Y16:
        return AV_PIX_FMT_GRAY16LE;
    case QVideoFrameFormat::Format_P010:
        return AV_PIX_FMT_P010LE;
    case QVideoFrameFormat::Format_P016:
        return AV_PIX_FMT_P016LE;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// A frame's pixels as the scaler reads them; keeps the frame mapped (or its converted image) while it lives.
class Pixels {
public:
    explicit Pixels(QVideoFrame frame) : m_frame(std::move(frame))
    {
        const AVPixelFormat format = libraryFormat(m_frame.pixelFormat());
        if (format != AV_PIX_FMT_NONE && m_frame.map(QVideoFrame::ReadOnly)) {
            if (readMapped(format))
                return;
            // readMapped() may have stored a plane or two before it refused. The fallback below
            // overwrites entry 0, the only one a packed format such as BGR0 uses.
            m_frame.unmap();
        }
        // Anything else goes through Qt's own conversion; what it cannot convert is dropped.
        m_image = m_frame.toImage().convertToFormat(QImage::Format_RGB32);
        // Leaving here keeps m_format at AV_PIX_FMT_NONE, which is how valid() tells write() to
        // skip the frame.
        if (m_image.isNull() || m_image.width() < 1 || m_image.height() < 1)
            return;
        m_format = AV_PIX_FMT_BGR0;  // RGB32 is 0xffRRGGBB in little-endian words
        m_width = m_image.width();
        m_height = m_image.height();
        m_planes[0] = m_image.constBits();
        m_strides[0] = static_cast<int>(m_image.bytesPerLine());
    }
    ~Pixels()
    {
        if (m_frame.isMapped())
            m_frame.unmap();
    }
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;

    [[nodiscard]] bool valid() const { return m_format != AV_PIX_FMT_NONE; }
    [[nodiscard]] AVPixelFormat format() const { return m_format; }
    [[nodiscard]] int width() const { return m_width; }
    [[nodiscard]] int height() const { return m_height; }
    [[nodiscard]] const std::uint8_t* const* planes() const { return m_planes.data(); }
    [[nodiscard]] const int* strides() const { return m_strides.data(); }

private:
    // Takes the mapped planes only when each holds every line the format needs at this size.
    bool readMapped(AVPixelFormat format)
    {
        const int width = m_frame.width();
        const int height = m_frame.height();
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
        std::array<int, 4> needed{};
        // Gives the fewest bytes a line of each plane can have. For NV12 at 1280 × 720 that is
        // 1280 for luma and 1280 for the interleaved chroma.
        if (width < 1 || height < 1 || !descriptor || av_image_fill_linesizes(needed.data(), format, width) < 0)
            return false;
        const int planes = av_pix_fmt_count_planes(format);
        if (planes < 1 || m_frame.planeCount() < planes)
            return false;
        for (int plane = 0; plane < planes; ++plane) {
            // Planes 1 and 2 hold chroma and may have fewer lines, rounded up so that an odd last
            // row keeps its colour: a height of 721 in 4:2:0 needs 361 chroma lines. Planes 0 and
            // 3, luma and alpha, have full height.
            const int lines = plane == 0 || plane == 3 ? height : AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h);
            const int stride = m_frame.bytesPerLine(plane);
            const std::uint8_t* bits = m_frame.bits(plane);
            // The scaler reads stride × lines bytes from each plane without checking, so a short
            // mapping would be read past its end. A negative stride fails the first comparison as
            // well. The product is taken in 64 bits so that a huge frame cannot overflow it.
            if (!bits || stride < needed[static_cast<std::size_t>(plane)] ||
                static_cast<std::int64_t>(m_frame.mappedBytes(plane)) < static_cast<std::int64_t>(stride) * lines)
                return false;
            m_planes[static_cast<std::size_t>(plane)] = bits;
            m_strides[static_cast<std::size_t>(plane)] = stride;
        }
        // YV12 stores V before U, whereas YUV420P expects U in plane 1; unswapped, red and blue
        // tints would trade places.
        if (m_frame.pixelFormat() == QVideoFrameFormat::Format_YV12) {
            std::swap(m_planes[1], m_planes[2]);
            std::swap(m_strides[1], m_strides[2]);
        }
        // Set only once every plane has passed, since valid() looks at the format alone.
        m_format = format;
        m_width = width;
        m_height = height;
        return true;
    }

    QVideoFrame m_frame;
    // The plane pointers lead into this image or into m_frame's mapping, so they are good only as
    // long as this object lives.
    QImage m_image;
    AVPixelFormat m_format = AV_PIX_FMT_NONE;
    int m_width = 0;
    int m_height = 0;
    std::array<const std::uint8_t*, 4> m_planes{};
    std::array<int, 4> m_strides{};
};

}  // namespace

// The movie's state and every step that changes it. It starts without output, gets one in open(),
// may become broken through a failed encode or write, and ends in complete(). It has no lock:
// outside the constructor, its users reach it on the queue or after waiting for it.
struct CameraTrackWriter::Movie {
    QString path;
    // Null until open() succeeds and again after complete(); write() takes null to mean that the
    // movie still has to be opened.
    std::unique_ptr<OutputFile> output;
    Codec codec;
    // Belongs to the output's format context, so it must not be used once output is gone.
    AVStream* stream = nullptr;
    Scaler scaler;
    Frame picture;
    std::int64_t lastPts = AV_NOPTS_VALUE;  // in timeBase
    // The gap between the last two frames, given to a packet that arrives without a duration.
    std::int64_t lastPeriod = assumedFramePeriod;
    int frames = 0;
    bool finished = false;
    bool broken = false;  // a write failed; the frames so far are kept

    // Frames that cannot be used are skipped and leave the movie as it was, while a failure in the
    // encoder or the file goes to fail() and ends the writing for good.
    void write(const QVideoFrame& frame, std::uint64_t offset)
    {
        if (finished || broken)
            return;
        const Pixels pixels(frame);
        // 4:2:0 needs even sides; a picture smaller than 2 × 2 has nothing to show.
        if (!pixels.valid() || pixels.width() < 2 || pixels.height() < 2)
            return;
        // Clearing the lowest bit rounds each side down to an even number: 1281 × 721 opens a 1280
        // × 720 movie. Later frames of another size are stretched to this one.
        if (!output && !open(pixels.width() & ~1, pixels.height() & ~1))
            return;
        // A first frame 200 ms into the recording is placed at 0, and one at 500 ms after it at
        // 45000, so the first picture also covers the time before the camera delivered.
        const std::int64_t pts =
            frames == 0 ? 0 : av_rescale_q(static_cast<std::int64_t>(offset), nanoseconds, timeBase);
        // The encoder needs rising times. Two frames so close that they round to the same tick
        // count as equal, and the second is dropped.
        if (lastPts != AV_NOPTS_VALUE && pts <= lastPts)
            return;
        // The encoder may still hold a reference to the buffer of the previous picture; drawing
        // into it would change a picture already handed over.
        if (av_frame_make_writable(picture.get()) < 0)
            return;
        // sws_getCachedContext() returns the old context when nothing changed, and otherwise frees
        // it and makes a new one. The scaler therefore gives up ownership first, or the old
        // context would be freed twice.
        scaler.reset(sws_getCachedContext(scaler.release(), pixels.width(), pixels.height(), pixels.format(),
                                          codec->width, codec->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                          nullptr, nullptr));
        if (!scaler)
            return;
        sws_scale(scaler.get(), pixels.planes(), pixels.strides(), 0, pixels.height(), picture->data,
                  picture->linesize);
        picture->pts = pts;
        // Must precede drain(), which reads it for this frame's packet. With the last frame at
        // 3000 and this one at 6600 the period becomes 3600; the first frame keeps the assumed
        // 3000.
        if (lastPts != AV_NOPTS_VALUE)
            lastPeriod = pts - lastPts;
        if (const int status = avcodec_send_frame(codec.get(), picture.get()); status < 0)
            return fail(mediaError(u"can't encode"_s, status).detail);
        if (Result<Done> drained = drain(); !drained)
            return fail(drained.error().detail);
        // Advanced only after the packets are written, so a failed frame is neither counted nor
        // taken as the last one.
        lastPts = pts;
        ++frames;
    }

    // Opens file, encoder, stream and picture as one step. The lambda lets each stage return its
    // own error, and the single exit below it undoes whatever had been set up.
    bool open(int width, int height)
    {
        const auto started = [&]() -> Result<Done> {
            // In fragments: a movie cut off by a full disk still plays up to its last whole fragment.
            Result<std::unique_ptr<OutputFile>> created =
                OutputFile::create(path, "mov", {}, OutputFile::Layout::Fragments);
            if (!created)
                return created.error();
            output = std::move(created).value();
            const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
            if (!h264)
                return mediaError(u"no H.264 encoder"_s);
            codec.reset(avcodec_alloc_context3(h264));
            picture = makeFrame();
            if (!codec || !picture)
                return mediaError(u"no memory"_s);
            codec->width = width;
            codec->height = height;
            codec->pix_fmt = AV_PIX_FMT_YUV420P;
            codec->time_base = timeBase;
            // Only a nominal rate for the encoder; the real spacing of frames comes from their
            // pts.
            codec->framerate = AVRational{30, 1};
            codec->gop_size = 60;
            // Such containers keep the codec's parameter sets in their header instead of the
            // stream. The flag counts only if set before avcodec_open2(), as do the options below.
            if (output->context()->oformat->flags & AVFMT_GLOBALHEADER)
                codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            av_opt_set(codec->priv_data, "preset", "veryfast", 0);
            av_opt_set(codec->priv_data, "tune", "zerolatency", 0);
            // A camera shows one continuous scene: keyframes every two seconds suffice. Left on, a sensor's
            // noise reads as a cut in every picture and x264 codes each one whole, at twice the work.
            av_opt_set(codec->priv_data, "x264-params", "scenecut=0", 0);
            // A slice per core (twelve here) costs more to wake than it saves; four keep each picture's wait
            // short on a busy machine, and larger pictures get more in proportion.
            const double pixels = static_cast<double>(width) * height;
            // 1280 × 720 gives 4 and 1920 × 1080, with 2.25 times the pixels, gives 9. 640 × 480
            // would come to 2 and is raised to 4.
            codec->thread_count = std::max(4, static_cast<int>(std::ceil(4.0 * pixels / (1280.0 * 720.0))));
            if (const int status = avcodec_open2(codec.get(), h264, nullptr); status < 0)
                return mediaError(u"libav"_s, status);
            stream = output->addStream();
            if (!stream)
                return mediaError(u"no memory"_s);
            // Has to follow avcodec_open2(), which produces the extradata that the header written
            // below needs.
            if (const int status = avcodec_parameters_from_context(stream->codecpar, codec.get()); status < 0)
                return mediaError(u"libav"_s, status);
            stream->time_base = timeBase;
            picture->format = AV_PIX_FMT_YUV420P;
            picture->width = width;
            picture->height = height;
            // Allocates from the format and size just set, so those must come first. The same
            // picture is then reused for every frame.
            if (const int status = av_frame_get_buffer(picture.get(), 0); status < 0)
                return mediaError(u"libav"_s, status);
            return output->writeHeader();
        }();
        if (started)
            return true;
        const QString why = started.error().detail.isEmpty() ? u"-"_s : started.error().detail;
        Log::error(u"camera track: não deu pra começar (%1)"_s.arg(why));
        // Nothing is kept: the next frame tries again from scratch (dropping the output deletes its file).
        stream = nullptr;
        picture.reset();
        codec.reset();
        output.reset();
        return false;
    }

    // Writes out all that the encoder has ready. EAGAIN means it wants another frame, the normal
    // end after a send, and EOF means a flush is complete; both count as success.
    Result<Done> drain()
    {
        Packet packet = makePacket();
        if (!packet)
            return mediaError(u"no memory"_s);
        while (true) {
            const int status = avcodec_receive_packet(codec.get(), packet.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return Done{};
            if (status < 0)
                return mediaError(u"libav"_s, status);
            // libx264 leaves the duration at 0, which would cut the last frame from the movie's length.
            if (packet->duration == 0)
                packet->duration = lastPeriod;
            // Converts times and duration together, so the duration must already be filled in, in
            // the encoder's ticks. The stream's time base is read here because writing the header
            // may have changed it.
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (Result<Done> written = output->write(packet.get()); !written)
                return written;
        }
    }

    // Leaves the output open: complete() still has to close it so that the fragments already
    // written can be kept.
    void fail(const QString& why)
    {
        Log::error(u"camera track: não deu pra gravar (%1)"_s.arg(why));
        broken = true;
    }

    void complete()
    {
        if (finished)
            return;
        finished = true;
        if (!output)
            return;
        Result<Done> done = Done{};
        if (!broken) {
            // A null frame tells the encoder that no more will come, and drain() then runs until
            // EOF. A broken movie skips this and goes straight to closing the file.
            if (const int status = avcodec_send_frame(codec.get(), nullptr); status < 0)
                done = mediaError(u"libav"_s, status);
            else
                done = drain();
        }
        if (done)
            done = output->finish();
        if (!done) {
            Log::error(u"camera track: não deu pra terminar (%1)"_s.arg(done.error().detail));
            if (!output->holdsFragments())
                frames = 0;  // the unfinished movie is gone; one that holds a fragment plays up to it
        }
        output.reset();
        scaler.reset();
        picture.reset();
        codec.reset();
    }
};

CameraTrackWriter::CameraTrackWriter(QString path, std::shared_ptr<RecordingTimeline> timeline)
    : m_path(std::move(path)), m_timeline(std::move(timeline)), m_movie(std::make_unique<Movie>()),
      m_queue(std::make_unique<SerialQueue>(u"app.corvane.track.camera"_s))
{
    // Set before anything can be posted, so the queue's thread sees the path without a lock.
    m_movie->path = m_path;
}

CameraTrackWriter::~CameraTrackWriter()
{
    finish();
    // Posted blocks count down m_waiting, which is declared after the queue and would be destroyed
    // before it; the queue is therefore dropped here, while all members still exist.
    m_queue.reset();
}

void CameraTrackWriter::append(const QVideoFrame& frame, std::uint64_t capturedAt)
{
    const std::optional<std::uint64_t> offset = m_timeline->offset(capturedAt);
    if (!offset || !frame.isValid())
        return;
    // Held from the check through the post. Otherwise finish() could post the completion in
    // between, and this frame would land behind it.
    std::lock_guard lock(m_finishLock);
    if (m_finished || m_waiting.load() >= maximumWaitingFrames)
        return;
    ++m_waiting;
    // The block keeps bare pointers to the movie and the writer, which is enough because the
    // destructor waits for the queue before either goes.
    Movie* movie = m_movie.get();
    // The frame is shared, not copied; its conversion waits for the queue.
    m_queue->post([this, movie, frame, offset = *offset] {
        movie->write(frame, offset);
        // Counted down after the write, so the frame being encoded takes one of the three places
        // and at most two wait behind it.
        --m_waiting;
    });
}

void CameraTrackWriter::finish()
{
    {
        std::lock_guard lock(m_finishLock);
        if (m_finished) {
            m_queue->sync();  // one made elsewhere may still be running
            return;
        }
        m_finished = true;
    }
    Movie* movie = m_movie.get();
    // Posted behind every accepted frame, since append() posts under the lock and refuses once
    // m_finished is set.
    m_queue->post([movie] { movie->complete(); });
    m_queue->sync();
}

int CameraTrackWriter::frameCount() const
{
    // Waiting for the queue makes the count include earlier frames and lets it be read here
    // without a race.
    m_queue->sync();
    return m_movie->frames;
}

}  // namespace corvane
