#include "speech/SpeechRecognizer.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

namespace corvane::localbackend {

namespace {

constexpr double framesPerSecond = 100;  // the decoder's default frame rate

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

// A decoder for one utterance. Dither keeps stretches of digital silence from stalling the grammar
// search; the fixed seed keeps it repeatable. Silence stays in: the decoder's own voice detection drops
// it before counting frames, which puts every word early by the silence before it.
std::unique_ptr<Decoder> makeDecoder(const QString& grammarPath)
{
    const QByteArray model = (SpeechRecognizer::modelFolder() + QStringLiteral("/en-us")).toLocal8Bit();
    const QByteArray dictionary = (SpeechRecognizer::modelFolder() + QStringLiteral("/cmudict-en-us.dict")).toLocal8Bit();
    const QByteArray languageModel = (SpeechRecognizer::modelFolder() + QStringLiteral("/en-us.lm.bin")).toLocal8Bit();
    const QByteArray grammar = grammarPath.toLocal8Bit();
    auto result = std::make_unique<Decoder>();
    result->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.constData(), "-dict", dictionary.constData(),
                                 grammarPath.isEmpty() ? "-lm" : "-jsgf",
                                 grammarPath.isEmpty() ? languageModel.constData() : grammar.constData(), "-samprate",
                                 "16000", "-dither", "yes", "-seed", "1", "-remove_silence", "no", "-logfn",
                                 "/dev/null", nullptr);
    if (!result->config)
        return nullptr;
    result->decoder = ps_init(result->config);
    if (!result->decoder)
        return nullptr;
    return result;
}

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
    err_set_logfp(nullptr);  // the library's own log goes nowhere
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
    const std::lock_guard lock(m_mutex);
    Recognition recognition;
    const std::unique_ptr<Decoder> decoder = makeDecoder(m_grammarPath);
    if (!decoder)
        return recognition;
    const auto* pcm = reinterpret_cast<const int16*>(samples.constData());
    const size_t count = size_t(samples.size()) / 2;
    ps_start_utt(decoder->decoder);
    if (count > 0)
        ps_process_raw(decoder->decoder, pcm, count, FALSE, TRUE);
    ps_end_utt(decoder->decoder);
    for (ps_seg_t* segment = ps_seg_iter(decoder->decoder); segment; segment = ps_seg_next(segment)) {
        const QString word = plainWord(ps_seg_word(segment));
        if (isFiller(word))
            continue;
        int first = 0;
        int last = 0;
        ps_seg_frames(segment, &first, &last);
        recognition.words.append(Word{word, first / framesPerSecond, (last + 1) / framesPerSecond});
    }
    QStringList words;
    for (const Word& word : recognition.words)
        words.append(word.text);
    recognition.text = words.join(u' ');
    return recognition;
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
