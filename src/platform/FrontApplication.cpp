/*
 * Finds an application's display name by scanning its installed desktop entry line by line.
 */
#include "platform/FrontApplication.h"

#include <QFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace corvane {

QString desktopEntryName(const QString& id)
{
    if (id.isEmpty() || id.contains(u'/'))
        return {};
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id + u".desktop"_s);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Other groups can hold Name= lines too, so a name counts only under the main header; a
        // translated "Name[de]=" fails the prefix test.
        if (line.startsWith(u'['))
            inMainGroup = line == u"[Desktop Entry]"_s;
        else if (inMainGroup && line.startsWith(u"Name="_s))
            return line.mid(5).trimmed();
    }
    return {};
}

}  // namespace corvane
