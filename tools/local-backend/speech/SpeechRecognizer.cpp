#include "speech/SpeechRecognizer.h"

#include <QFileInfo>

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
// search; the fixed seed keeps it repeatable. The decoder's own silence removal stays off: it drops the
// silent frames before counting them, so every word after a pause would be timed too early.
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
                                 "16000", "-dither", "yes", "-seed", "1", "-remove_silence", "no", "-logfn", "/dev/null",
                                 nullptr);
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

}  // namespace corvane::localbackend
