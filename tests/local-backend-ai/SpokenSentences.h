#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace corvane::test {

// The fixed set of synthetic sentences in sentences/ (a few espeak-ng voices, 2 to 15 s each), kept as
// files so that every run and every espeak-ng version hears the same audio.
struct SpokenSentence {
    QString file;
    QString voice;
    QString text;
    QByteArray samples;  // 16 kHz mono 16-bit

    [[nodiscard]] double seconds() const { return double(samples.size()) / (16000 * 2); }
};

// The set in folder, decoded with sox; empty with *error set when a file is missing or sox fails.
[[nodiscard]] QList<SpokenSentence> spokenSentences(const QString& folder, QString* error);

// The word-level edit distance (substitutions, insertions, deletions) from reference to hypothesis,
// both split on white space, letter case ignored.
[[nodiscard]] int wordErrors(const QString& reference, const QString& hypothesis);
[[nodiscard]] int wordCount(const QString& text);

}  // namespace corvane::test
