#pragma once

#include "speech/DictionaryEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace corvane {

class DictionaryStore;

// The personal-dictionary corrections applied to every transcript, and the dictionary sentence of the
// formatter's prompt. Process-wide so that any thread can correct text without holding the store;
// the store publishes its whole list here after loading and after every save.
class Vocabulary {
public:
    Vocabulary() = delete;

    // Rewrites every misheard form with its right form, entry by entry in dictionary order.
    [[nodiscard]] static QString apply(const QString& text);
    // "Escreva certo estes nomes e termos: …", followed by the correction pairs when there are any.
    [[nodiscard]] static QString promptSection();
    // Terms the formatter is always told to spell right.
    [[nodiscard]] static const QStringList& builtIn();

private:
    friend class DictionaryStore;
    friend struct VocabularyTestAccess;

    static void publish(QList<DictionaryEntry> entries);
    [[nodiscard]] static QList<DictionaryEntry> snapshot();
};

}  // namespace corvane
