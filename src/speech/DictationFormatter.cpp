/*
 * Maps each formatter to its stored name, chat model and provider, and reads the saved choice by
 * searching those same names. A new formatter needs an entry in the enum, the array and both
 * switches, and a look at provider(), whose last branch takes whatever it doesn't name.
 */
#include "speech/DictationFormatter.h"

#include "foundation/Defaults.h"

using namespace Qt::StringLiterals;

namespace corvane {

QString rawValue(DictationFormatter formatter)
{
    switch (formatter) {
    case DictationFormatter::QwenGroq: return u"qwenGroq"_s;
    case DictationFormatter::Ministral8b: return u"ministral8b"_s;
    case DictationFormatter::Ministral3b: return u"ministral3b"_s;
    case DictationFormatter::Off: return u"off"_s;
    }
    return {};
}

std::optional<DictationFormatter> dictationFormatterFromRaw(const QString& raw)
{
    // A formatter left out of the array could be saved but would never be recognised again.
    for (const DictationFormatter formatter : allDictationFormatters) {
        if (rawValue(formatter) == raw)
            return formatter;
    }
    return std::nullopt;
}

DictationFormatter savedDictationFormatter(const Defaults& defaults)
{
    return dictationFormatterFromRaw(defaults.string(u"dictation.formatter"_s)).value_or(DictationFormatter::QwenGroq);
}

QString model(DictationFormatter formatter)
{
    switch (formatter) {
    case DictationFormatter::Ministral8b: return u"ministral-8b-2512"_s;
    case DictationFormatter::Ministral3b: return u"ministral-3b-2512"_s;
    case DictationFormatter::QwenGroq:
    // Off shares this label only to complete the switch; DictationSession skips formatting before
    // a model is needed.
    case DictationFormatter::Off: return u"qwen/qwen3.8-27b"_s;
    }
    return {};
}

SpeechGateway::Provider provider(DictationFormatter formatter)
{
    // Must match model(): the two Ministral models go to Mistral, the rest to Groq.
    return formatter == DictationFormatter::Ministral8b || formatter == DictationFormatter::Ministral3b
               ? SpeechGateway::Provider::Mistral
               : SpeechGateway::Provider::Groq;
}

}  // namespace corvane
