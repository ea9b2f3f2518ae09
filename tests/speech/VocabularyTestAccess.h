#pragma once

#include "speech/Vocabulary.h"

namespace corvane {

// Lets tests set the published dictionary directly and clear it between tests.
struct VocabularyTestAccess {
    static void publish(QList<DictionaryEntry> entries) { Vocabulary::publish(std::move(entries)); }
};

}  // namespace corvane
