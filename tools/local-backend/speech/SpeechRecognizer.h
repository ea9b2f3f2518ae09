#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace corvane::localbackend {

// Offline recognition of 16 kHz mono 16-bit speech with pocketsphinx and its English acoustic model:
// with a JSGF sentence grammar when one is given (synthetic speech is recognised reliably only that
// way), otherwise with the English language model. Safe to call from any thread: every call has a
// decoder of its own, and the same audio always gives the same words.
class SpeechRecognizer {
public:
    struct Word {
        QString text;
        double start = 0;  // seconds from the start of the audio
        double end = 0;
    };
    struct Recognition {
        QString text;  // the words separated by single spaces; empty when nothing was heard
        QList<Word> words;
    };

    // Utterances decoded while their audio arrives, one after another on one decoder: feed() each
    // stretch as it comes, finish() ends the utterance with its words; the next feed() starts the next
    // one. For one thread at a time.
    class Stream {
    public:
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        void feed(const QByteArray& samples);
        // The words of the utterance so far; they may still change.
        [[nodiscard]] QStringList hypothesis() const;
        [[nodiscard]] Recognition finish();
        // No utterance is open: the next feed() starts afresh, whoever fed this stream before.
        [[nodiscard]] bool atRest() const;
        // The audio fed to the utterance open or, at rest, to the last one, in seconds.
        [[nodiscard]] double utteranceSeconds() const;

    private:
        friend class SpeechRecognizer;
        struct State;
        explicit Stream(std::unique_ptr<State> state);
        void decodeHeld();

        std::unique_ptr<State> m_state;
    };

    // The recogniser, or nothing with *error set when the model is not installed or the grammar does
    // not load.
    [[nodiscard]] static std::unique_ptr<SpeechRecognizer> open(const QString& grammarPath, QString* error);
    // Where Debian's English model lives.
    [[nodiscard]] static QString modelFolder();

    // One utterance: the decoder drops silent frames before it counts time, so word times are right
    // only for speech without long pauses (a dictation, a stretch of a live transcript).
    [[nodiscard]] Recognition recognize(const QByteArray& samples) const;
    // A whole recording: each stretch of speech between pauses of at least splitPause is an utterance
    // of its own, and its words are timed from the start of the recording.
    [[nodiscard]] Recognition recognizeRecording(const QByteArray& samples) const;

    struct Stretch {
        qsizetype first = 0;  // sample index
        qsizetype end = 0;    // one past the last sample
        friend bool operator==(const Stretch&, const Stretch&) = default;
    };
    // The stretches of samples louder than the recording's own background, each with a short margin,
    // split where it stays quiet for splitPause seconds or more. All of it when nothing stands out.
    [[nodiscard]] static QList<Stretch> speechStretches(const QByteArray& samples);
    static constexpr double splitPause = 0.8;
    // The bytes at the end of the samples that are quieter than any speech, 10 ms at a time from the
    // end: all of them when there is no sound to recognise.
    [[nodiscard]] static qsizetype quietTailBytes(const QByteArray& samples);
    // A stream on a decoder of its own; nothing when the decoder does not load.
    [[nodiscard]] std::unique_ptr<Stream> stream() const;

private:
    explicit SpeechRecognizer(QString grammarPath) : m_grammarPath(std::move(grammarPath)) {}

    QString m_grammarPath;
};

}  // namespace corvane::localbackend
