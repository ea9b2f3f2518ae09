/*
 * Makes test speech by running espeak-ng and sox as child processes, and writes matching grammar
 * files. samples() builds on wav(), which runs the two programs in turn through run(). Failures
 * come back as an empty result with the reason in m_error; success does not clear it, so the
 * message counts only after an empty result.
 */
#include "SpokenAudio.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace corvane::test {

bool SpokenAudio::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished() is also false when the program could not be started or 60 seconds have
    // passed. The exit code is looked at last because it means nothing after a crash.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2 %3")
                      .arg(program, process.errorString(), QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

QByteArray SpokenAudio::wav(const QString& sentence, int sampleRate)
{
    const QString spoken = QDir(m_folder).filePath(QStringLiteral("spoken-%1.wav").arg(++m_files));
    // Reuses the number just incremented above, so the two files of a call pair up: spoken-1 with
    // converted-1, then spoken-2 with converted-2.
    const QString converted = QDir(m_folder).filePath(QStringLiteral("converted-%1.wav").arg(m_files));
    if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), spoken, sentence}))
        return {};
    if (!run(QStringLiteral("sox"), {spoken, QStringLiteral("-r"), QString::number(sampleRate), QStringLiteral("-c"),
                                     QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), converted}))
        return {};
    QFile file(converted);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = file.errorString();
        return {};
    }
    return file.readAll();
}

QByteArray SpokenAudio::samples(const QString& sentence)
{
    const QByteArray file = wav(sentence);
    // sox writes plain 44-byte headers for 16-bit mono PCM; anything else would show as noise here.
    if (file.size() < 44 || file.mid(36, 4) != "data") {
        // Keeps the reason wav() gave, if there is one, since an empty array from it ends up here
        // too.
        if (m_error.isEmpty())
            m_error = QStringLiteral("unexpected WAV layout from sox");
        return {};
    }
    return file.mid(44);
}

// The file name is fixed, so a second call in the same folder replaces the earlier grammar.
// Sentences "a" and "b" give the rule "a | b".
QString SpokenAudio::grammar(const QStringList& sentences)
{
    const QString path = QDir(m_folder).filePath(QStringLiteral("sentences.gram"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return {};
    }
    file.write("#JSGF V1.0;\ngrammar sentences;\npublic <utterance> = " + sentences.join(QStringLiteral(" | ")).toUtf8()
               + ";\n");
    return path;
}

}  // namespace corvane::test
