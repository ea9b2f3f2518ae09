#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

// Desktop Entry files (the autostart entry): the escaping of an Exec= line.
class DesktopEntry {
public:
    DesktopEntry() = delete;

    // One argument quoted by the Exec rules: double quotes when it holds a reserved character, with
    // '"', '`', '$' and '\' escaped inside them, and '%' doubled so it is never a field code.
    [[nodiscard]] static QString quotedArgument(const QString& argument);
    // The value of an Exec= key for these arguments, escaped again as a string value ('\' doubled) so
    // that the file reads back to the quoted command line.
    [[nodiscard]] static QString execValue(const QStringList& arguments);
};

}  // namespace corvane
