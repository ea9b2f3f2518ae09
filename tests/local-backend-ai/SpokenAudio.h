#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace corvane::test {

// Synthetic speech for recognition tests, made at test time: espeak-ng says a sentence and sox turns
// it into a 16 kHz mono 16-bit WAV file. Files go into folder.
class SpokenAudio {
public:
    explicit SpokenAudio(QString folder) : m_folder(std::move(folder)) {}

    // The WAV file of the sentence, or an empty array with error() saying why.
    [[nodiscard]] QByteArray wav(const QString& sentence, int sampleRate = 16000);
    // Its samples, without the 44-byte header sox writes for this format.
    [[nodiscard]] QByteArray samples(const QString& sentence);
    [[nodiscard]] const QString& error() const { return m_error; }

    // A JSGF grammar whose only rule is one of the sentences; returns the file's path.
    [[nodiscard]] QString grammar(const QStringList& sentences);

private:
    bool run(const QString& program, const QStringList& arguments);

    QString m_folder;
    QString m_error;
    int m_files = 0;
};

}  // namespace corvane::test
