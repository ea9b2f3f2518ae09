/*
 * Loads recorded sentences for recognition tests and scores what was heard against what was said.
 * Loading reads sentences.tsv and has sox decode each listed file to raw samples; one bad line or
 * file fails the whole load. Scoring counts word errors by edit distance, and both counting
 * functions split text through wordsOf(), so their results can be set against each other.
 */
#include "SpokenSentences.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace corvane::test {

namespace {

// Case and spacing are ignored but punctuation is kept, so "Hello," and "hello" count as different
// words.
QStringList wordsOf(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return text.toLower().split(space, Qt::SkipEmptyParts);
}

}  // namespace

// An empty result comes with a reason in *error, which must not be null; on success *error is left
// untouched.
QList<SpokenSentence> spokenSentences(const QString& folder, QString* error)
{
    QFile list(QDir(folder).filePath(QStringLiteral("sentences.tsv")));
    if (!list.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(list.fileName(), list.errorString());
        return {};
    }
    QList<SpokenSentence> sentences;
    for (const QByteArray& line : list.readAll().split('\n')) {
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 3) {
            *error = QStringLiteral("a line of sentences.tsv is not file, voice and sentence: %1").arg(QString::fromUtf8(line));
            return {};
        }
        // Trimming the last field also removes a carriage return left over from splitting at line
        // feeds.
        SpokenSentence sentence{QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]),
                                QString::fromUtf8(fields[2]).trimmed(), {}};
        QProcess sox;
        // Raw output to "-" puts headerless samples on standard output. QProcess buffers them
        // while waiting, so they can be read after sox has finished.
        sox.start(QStringLiteral("sox"), {QDir(folder).filePath(sentence.file), QStringLiteral("-t"), QStringLiteral("raw"),
                                          QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-e"),
                                          QStringLiteral("signed"), QStringLiteral("-b"), QStringLiteral("16"),
                                          QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-")});
        if (!sox.waitForFinished(60'000) || sox.exitStatus() != QProcess::NormalExit || sox.exitCode() != 0) {
            *error = QStringLiteral("sox could not decode %1: %2").arg(sentence.file, QString::fromLocal8Bit(sox.readAllStandardError()));
            return {};
        }
        sentence.samples = sox.readAllStandardOutput();
        sentences.append(sentence);
    }
    // An empty list counts as a failure, so a test looping over the sentences need not pass
    // without having checked one.
    if (sentences.isEmpty())
        *error = QStringLiteral("sentences.tsv lists no sentence");
    return sentences;
}

// The least number of words to replace, insert or drop. "open the door" heard as "open a door now"
// gives 2: one replaced, one inserted.
int wordErrors(const QString& reference, const QString& hypothesis)
{
    const QStringList expected = wordsOf(reference);
    const QStringList heard = wordsOf(hypothesis);
    // One row of the edit-distance table at a time.
    std::vector<int> previous(size_t(heard.size()) + 1);
    std::vector<int> row(previous.size());
    // Row for an empty reference: j heard words cost j insertions.
    for (size_t j = 0; j < previous.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= expected.size(); ++i) {
        // Column for nothing heard: i expected words cost i omissions.
        row[0] = int(i);
        for (qsizetype j = 1; j <= heard.size(); ++j)
            row[size_t(j)] = std::min({previous[size_t(j)] + 1, row[size_t(j) - 1] + 1,
                                       previous[size_t(j) - 1] + (expected[i - 1] == heard[j - 1] ? 0 : 1)});
        // The finished row becomes previous, so the result is read from there, also when the
        // reference is empty and the loop never ran.
        std::swap(previous, row);
    }
    return previous.back();
}

// Gives 0 for blank text, which matters to a caller dividing errors by it.
int wordCount(const QString& text)
{
    return int(wordsOf(text).size());
}

}  // namespace corvane::test
