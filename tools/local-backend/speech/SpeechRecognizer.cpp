#include "speech/SpeechRecognizer.h"

#include <QFileInfo>
#include <QStringList>

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace corvane::localbackend {

namespace {

constexpr double framesPerSecond = 100;  // the decoder's default frame rate
// A stream decodes nothing before its first second: the cepstral mean it normalises with is then
// measured on the speech itself rather than taken from the model's prior, which suits no voice well.
constexpr qsizetype heldBeforeDecoding = 16000 * 2;
// The level of the noise floor under every sample, in sample units.
constexpr int noiseFloor = 16;

}  // namespace

// What a stream's state holds, so named outside the file's anonymous namespace.
namespace recognizer_parts {

struct Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;

    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder()
    {
        if (decoder)
            ps_free(decoder);
        if (config)
            cmd_ln_free_r(config);
    }
};

// The library's own log goes nowhere, switched off once for the process before the first decoder:
// nothing reopens or closes it afterwards.
void switchLibraryLogOff()
{
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// A decoder for utterances one after another. The one-pass search alone: the second passes would have
// to run over the whole utterance after its end, and they recognise this model's speech no better.
// Dither is off because its generator is process-wide; the noise floor below does its work.
std::unique_ptr<Decoder> makeDecoder(const QString& grammarPath)
{
    const QByteArray model = (SpeechRecognizer::modelFolder() + QStringLiteral("/en-us")).toLocal8Bit();
    const QByteArray dictionary = (SpeechRecognizer::modelFolder() + QStringLiteral("/cmudict-en-us.dict")).toLocal8Bit();
    const QByteArray languageModel = (SpeechRecognizer::modelFolder() + QStringLiteral("/en-us.lm.bin")).toLocal8Bit();
    const QByteArray grammar = grammarPath.toLocal8Bit();
    switchLibraryLogOff();
    auto result = std::make_unique<Decoder>();
    // No "-logfn": with one, every init reopens the library's process-wide log file and closes the one
    // that decoders on other threads are writing to.
    result->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.constData(), "-dict", dictionary.constData(),
                                 grammarPath.isEmpty() ? "-lm" : "-jsgf",
                                 grammarPath.isEmpty() ? languageModel.constData() : grammar.constData(), "-samprate",
                                 "16000", "-dither", "no", "-fwdflat", "no", "-bestpath", "no", nullptr);
    if (!result->config)
        return nullptr;
    {
        // The library promises nothing about loading two decoders at once: they load one at a time.
        static std::mutex initialising;
        const std::lock_guard lock(initialising);
        result->decoder = ps_init(result->config);
    }
    if (!result->decoder)
        return nullptr;
    return result;
}

// A faint fixed noise under the samples, the same for the same position in an utterance however its
// audio is cut: stretches of digital silence otherwise stall the grammar search and give frames of no
// energy, which the streaming normalisation leaves as they are.
class NoiseFloor {
public:
    QByteArray apply(const QByteArray& samples)
    {
        QByteArray result(samples.size() - samples.size() % 2, Qt::Uninitialized);
        const auto* in = reinterpret_cast<const int16*>(samples.constData());
        auto* out = reinterpret_cast<int16*>(result.data());
        for (qsizetype i = 0; i < result.size() / 2; ++i) {
            m_state = m_state * 1103515245u + 12345u;
            const int noise = int((m_state >> 16) % (2 * noiseFloor + 1)) - noiseFloor;
            out[i] = int16(std::clamp(int(in[i]) + noise, -32768, 32767));
        }
        return result;
    }

private:
    quint32 m_state = 12345;
};

}  // namespace recognizer_parts

namespace {

using recognizer_parts::Decoder;
using recognizer_parts::makeDecoder;
using recognizer_parts::NoiseFloor;

// "word(2)" names the second pronunciation of "word".
QString plainWord(const char* word)
{
    QString text = QString::fromUtf8(word);
    const qsizetype variant = text.indexOf(u'(');
    return variant > 0 ? text.left(variant) : text;
}

bool isFiller(const QString& word)
{
    return word.startsWith(u'<') || word.startsWith(u'[') || word.startsWith(u'+');
}

// The words of the utterance the decoder has just ended.
SpeechRecognizer::Recognition wordsOf(ps_decoder_t* decoder)
{
    SpeechRecognizer::Recognition recognition;
    for (ps_seg_t* segment = ps_seg_iter(decoder); segment; segment = ps_seg_next(segment)) {
        const QString word = plainWord(ps_seg_word(segment));
        if (isFiller(word))
            continue;
        int first = 0;
        int last = 0;
        ps_seg_frames(segment, &first, &last);
        recognition.words.append(SpeechRecognizer::Word{word, first / framesPerSecond, (last + 1) / framesPerSecond});
    }
    QStringList words;
    for (const SpeechRecognizer::Word& word : recognition.words)
        words.append(word.text);
    recognition.text = words.join(u' ');
    return recognition;
}

constexpr qsizetype sampleRate = 16000;
constexpr qsizetype frameSamples = sampleRate / 100;  // 10 ms
constexpr qsizetype marginFrames = 20;                 // kept around each stretch, as the decoder's own VAD keeps
constexpr double quietest = 100;                       // RMS of 16-bit samples (about -50 dBFS): never speech below

double frameLevel(const qint16* pcm, qsizetype count)
{
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(pcm[i]) * pcm[i];
    return count > 0 ? std::sqrt(sum / double(count)) : 0;
}

}  // namespace

struct SpeechRecognizer::Stream::State {
    std::unique_ptr<Decoder> decoder;
    fe_t* features = nullptr;  // cepstra of the audio for the running mean, beside the decoder's own
    std::vector<double> sum;   // of every cepstrum of the utterance so far
    qint64 frames = 0;
    qsizetype fedBytes = 0;  // of the utterance
    NoiseFloor noise;
    QByteArray held;  // audio of the utterance not decoded yet
    QByteArray carried;  // the first byte of a sample whose second byte has not come yet
    bool started = false;
    bool decoding = false;  // the first second has been decoded

    ~State()
    {
        if (features)
            fe_free(features);
    }
};

SpeechRecognizer::Stream::Stream(std::unique_ptr<State> state) : m_state(std::move(state)) {}

SpeechRecognizer::Stream::~Stream()
{
    if (m_state->started)
        ps_end_utt(m_state->decoder->decoder);
}

void SpeechRecognizer::Stream::feed(const QByteArray& samples)
{
    State& state = *m_state;
    if (!state.started) {
        ps_start_utt(state.decoder->decoder);
        fe_start_utt(state.features);
        std::fill(state.sum.begin(), state.sum.end(), 0.0);
        state.frames = 0;
        state.noise = NoiseFloor();
        state.fedBytes = 0;
        state.started = true;
        state.decoding = false;
        state.carried.clear();
    }
    state.fedBytes += samples.size();
    QByteArray whole = state.carried + samples;
    state.carried = whole.size() % 2 ? whole.right(1) : QByteArray();
    const QByteArray floored = state.noise.apply(whole);
    const auto* pcm = reinterpret_cast<const int16*>(floored.constData());
    size_t left = size_t(floored.size()) / 2;
    const int width = int(state.sum.size());
    std::vector<mfcc_t> buffer(size_t(width) * 64);
    std::vector<mfcc_t*> rows(64);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = buffer.data() + i * size_t(width);
    while (left > 0) {
        int32 count = int32(rows.size());
        const size_t before = left;
        if (fe_process_frames(state.features, &pcm, &left, rows.data(), &count, nullptr) < 0)
            break;
        for (int32 frame = 0; frame < count; ++frame) {
            for (int j = 0; j < width; ++j)
                state.sum[size_t(j)] += rows[size_t(frame)][j];
        }
        state.frames += count;
        if (count == 0 && left == before)
            break;
    }
    state.held.append(floored);
    if (state.decoding || state.held.size() >= heldBeforeDecoding)
        decodeHeld();
}

void SpeechRecognizer::Stream::decodeHeld()
{
    State& state = *m_state;
    state.decoding = true;
    if (state.held.isEmpty())
        return;
    // The mean of every cepstrum so far, as the whole utterance's would be.
    if (state.frames > 0) {
        std::vector<mfcc_t> mean(state.sum.size());
        for (size_t j = 0; j < mean.size(); ++j)
            mean[j] = mfcc_t(state.sum[j] / double(state.frames));
        cmn_live_set(ps_get_feat(state.decoder->decoder)->cmn_struct, mean.data());
    }
    ps_process_raw(state.decoder->decoder, reinterpret_cast<const int16*>(state.held.constData()),
                   size_t(state.held.size()) / 2, FALSE, FALSE);
    state.held.clear();
}

QStringList SpeechRecognizer::Stream::hypothesis() const
{
    if (!m_state->started)
        return {};
    int32 score = 0;
    const char* text = ps_get_hyp(m_state->decoder->decoder, &score);
    QStringList words;
    for (const QString& word : QString::fromUtf8(text ? text : "").split(u' ', Qt::SkipEmptyParts)) {
        const QString plain = plainWord(word.toUtf8().constData());
        if (!isFiller(plain))
            words.append(plain);
    }
    return words;
}

SpeechRecognizer::Recognition SpeechRecognizer::Stream::finish()
{
    State& state = *m_state;
    if (!state.started)
        return {};
    decodeHeld();
    ps_end_utt(state.decoder->decoder);
    std::vector<mfcc_t> last(state.sum.size());
    int32 count = 0;
    fe_end_utt(state.features, last.data(), &count);
    state.started = false;
    return wordsOf(state.decoder->decoder);
}

bool SpeechRecognizer::Stream::atRest() const
{
    return !m_state->started;
}

double SpeechRecognizer::Stream::utteranceSeconds() const
{
    return double(m_state->fedBytes) / (2.0 * double(sampleRate));
}

QString SpeechRecognizer::modelFolder()
{
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

std::unique_ptr<SpeechRecognizer> SpeechRecognizer::open(const QString& grammarPath, QString* error)
{
    if (!QFileInfo(modelFolder() + QStringLiteral("/en-us")).isDir()) {
        *error = QStringLiteral("the English speech model is not installed in %1 (pocketsphinx-en-us)").arg(modelFolder());
        return nullptr;
    }
    if (!grammarPath.isEmpty() && !QFileInfo(grammarPath).isFile()) {
        *error = QStringLiteral("the grammar %1 is not a readable file").arg(grammarPath);
        return nullptr;
    }
    // Loading a decoder once proves the model and grammar before anyone waits on them.
    if (!makeDecoder(grammarPath)) {
        *error = grammarPath.isEmpty() ? QStringLiteral("the English speech model does not load")
                                       : QStringLiteral("the grammar %1 does not load").arg(grammarPath);
        return nullptr;
    }
    return std::unique_ptr<SpeechRecognizer>(new SpeechRecognizer(grammarPath));
}

SpeechRecognizer::Recognition SpeechRecognizer::recognize(const QByteArray& samples) const
{
    const std::unique_ptr<Decoder> decoder = makeDecoder(m_grammarPath);
    if (!decoder)
        return {};
    const QByteArray floored = NoiseFloor().apply(samples);
    ps_start_utt(decoder->decoder);
    if (!floored.isEmpty())
        ps_process_raw(decoder->decoder, reinterpret_cast<const int16*>(floored.constData()), size_t(floored.size()) / 2,
                       FALSE, TRUE);
    ps_end_utt(decoder->decoder);
    return wordsOf(decoder->decoder);
}

std::unique_ptr<SpeechRecognizer::Stream> SpeechRecognizer::stream() const
{
    auto state = std::make_unique<Stream::State>();
    state->decoder = makeDecoder(m_grammarPath);
    if (!state->decoder)
        return nullptr;
    state->features = fe_init_auto_r(ps_get_config(state->decoder->decoder));
    if (!state->features)
        return nullptr;
    state->sum.assign(size_t(fe_get_output_size(state->features)), 0.0);
    return std::unique_ptr<Stream>(new Stream(std::move(state)));
}

QList<SpeechRecognizer::Stretch> SpeechRecognizer::speechStretches(const QByteArray& samples)
{
    const auto* pcm = reinterpret_cast<const qint16*>(samples.constData());
    const qsizetype count = samples.size() / 2;
    const qsizetype frames = (count + frameSamples - 1) / frameSamples;
    if (frames == 0)
        return {};
    std::vector<double> levels(size_t(frames), 0.0);
    for (qsizetype frame = 0; frame < frames; ++frame) {
        const qsizetype first = frame * frameSamples;
        levels[size_t(frame)] = frameLevel(pcm + first, std::min(frameSamples, count - first));
    }
    // The background is what the quieter fifth of the recording sits at; speech stands well above it.
    std::vector<double> sorted = levels;
    const auto fifth = sorted.begin() + std::ptrdiff_t(sorted.size() / 5);
    std::nth_element(sorted.begin(), fifth, sorted.end());
    const double threshold = std::max(quietest, *fifth * 3);

    const qsizetype pauseFrames = qsizetype(splitPause * 100);
    QList<Stretch> stretches;
    qsizetype start = -1;
    qsizetype lastLoud = -1;
    for (qsizetype frame = 0; frame <= frames; ++frame) {
        const bool loud = frame < frames && levels[size_t(frame)] >= threshold;
        if (loud) {
            if (start < 0)
                start = frame;
            lastLoud = frame;
        } else if (start >= 0 && (frame == frames || frame - lastLoud >= pauseFrames)) {
            const qsizetype first = std::max<qsizetype>(0, start - marginFrames) * frameSamples;
            const qsizetype end = std::min(count, (lastLoud + 1 + marginFrames) * frameSamples);
            stretches.append({first, end});
            start = -1;
        }
    }
    if (stretches.isEmpty())
        stretches.append({0, count});  // nothing stands out: the decoder hears it all, as before
    return stretches;
}

qsizetype SpeechRecognizer::quietTailBytes(const QByteArray& samples)
{
    const auto* pcm = reinterpret_cast<const qint16*>(samples.constData());
    const qsizetype count = samples.size() / 2;
    qsizetype quietFrom = count;
    while (quietFrom > 0) {
        const qsizetype first = std::max<qsizetype>(0, quietFrom - frameSamples);
        if (frameLevel(pcm + first, quietFrom - first) >= quietest)
            break;
        quietFrom = first;
    }
    return quietFrom == 0 ? samples.size() : (count - quietFrom) * 2;
}

SpeechRecognizer::Recognition SpeechRecognizer::recognizeRecording(const QByteArray& samples) const
{
    Recognition whole;
    QStringList words;
    for (const Stretch& stretch : speechStretches(samples)) {
        const Recognition part = recognize(samples.mid(stretch.first * 2, (stretch.end - stretch.first) * 2));
        const double offset = double(stretch.first) / sampleRate;
        for (Word word : part.words) {
            word.start += offset;
            word.end += offset;
            whole.words.append(word);
            words.append(word.text);
        }
    }
    whole.text = words.join(u' ');
    return whole;
}

}  // namespace corvane::localbackend
