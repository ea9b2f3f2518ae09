/*
 * Maps each recognition engine to its stored name, its batch model and its provider, and reads the
 * saved choice back through the same names. The switches have no default case, so a compiler can
 * warn when an engine is added but not mapped.
 */
#include "speech/DictationASR.h"

#include "foundation/Defaults.h"

using namespace Qt::StringLiterals;

namespace corvane {

// These strings are what settings hold: changing one makes choices saved under it fall back to the
// default.
QString rawValue(DictationASR asr)
{
    switch (asr) {
    case DictationASR::VoxtralRealtime: return u"voxtralRealtime"_s;
    case DictationASR::WhisperTurbo: return u"whisperTurbo"_s;
    case DictationASR::WhisperLarge: return u"whisperLarge"_s;
    case DictationASR::VoxtralBatch: return u"voxtralBatch"_s;
    }
    return {};
}

std::optional<DictationASR> dictationASRFromRaw(const QString& raw)
{
    // Searches with rawValue() itself, so both directions share one table; the comparison is
    // case-sensitive.
    for (const DictationASR asr : allDictationASRs) {
        if (rawValue(asr) == raw)
            return asr;
    }
    return std::nullopt;
}

QString batchModel(DictationASR asr)
{
    switch (asr) {
    case DictationASR::WhisperTurbo: return u"whisper-large-v3-turbo"_s;
    case DictationASR::WhisperLarge: return u"whisper-large-v3"_s;
    case DictationASR::VoxtralRealtime:
    case DictationASR::VoxtralBatch: return u"voxtral-mini-2602"_s;
    }
    return {};
}

// Has to stay in step with batchModel(), as a batch upload combines the two.
SpeechGateway::Provider provider(DictationASR asr)
{
    return asr == DictationASR::WhisperTurbo || asr == DictationASR::WhisperLarge ? SpeechGateway::Provider::Groq
                                                                                  : SpeechGateway::Provider::Mistral;
}

DictationASR savedDictationASR(const Defaults& defaults)
{
    return dictationASRFromRaw(defaults.string(u"dictation.asr"_s)).value_or(DictationASR::VoxtralRealtime);
}

}  // namespace corvane
