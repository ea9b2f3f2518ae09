#pragma once

#include <QString>

#include <functional>

namespace corvane {

// The application's log. Each area writes with its fixed prefix ("sync: ", "dictation: ", …);
// lines go to standard error and, where a journal runs, to the system log.
// Nothing secret (tokens, passwords, transcripts of other people) is ever passed here.
class Log {
public:
    enum class Level { Debug, Info, Error };

    static void debug(const QString& line) { write(Level::Debug, line); }
    static void info(const QString& line) { write(Level::Info, line); }
    static void error(const QString& line) { write(Level::Error, line); }
    static void write(Level level, const QString& line);

    // Tests observe the lines through this; empty restores the default outputs.
    using Sink = std::function<void(Level, const QString&)>;
    static void setSink(Sink sink);
};

}  // namespace corvane
