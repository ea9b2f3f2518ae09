#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace corvane::test {

// A terminal program (xterm, or sakura for VTE) whose shell reads what is typed or pasted into it,
// byte by byte without echo, into a file: what a dictation delivered to a terminal, exactly.
// Needs the X server; the window's class finds it on screen.
class TerminalProgram {
public:
    TerminalProgram(const QString& program, const QString& windowClass, qsizetype expectedBytes);
    ~TerminalProgram();

    // Gives the terminal's window the keyboard focus once it shows and its shell is set up; false
    // when either does not come in time.
    bool focus();
    // What the shell read once it has read all it waits for; when that does not come in time, the part
    // it read.
    QByteArray typed();
    // What the shell has read by now.
    [[nodiscard]] QByteArray typedSoFar() const;

    // The terminals the tests use: xterm and a VTE one, with their window classes.
    static const QList<std::pair<QString, QString>>& terminals();

private:
    QTemporaryDir m_folder;
    QString m_output;
    QByteArray m_windowClass;
    QProcess m_process;
};

}  // namespace corvane::test
