/*
 * Works out the application's folders and creates them when they are asked for. Each folder comes
 * from a standard location or from one override root shared by the process. The override is read
 * at each call, so a change affects later calls but not paths already handed out. shownPaths()
 * stands apart and only shortens text for display.
 */
#include "foundation/AppPaths.h"

#include "foundation/Locked.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

Locked<QString>& rootOverride()
{
    // Built at first use, so it doesn't depend on the order in which static objects are
    // initialised.
    static Locked<QString> root;
    return root;
}

QString ensured(const QString& path, bool isPrivate = false)
{
    QDir().mkpath(path);
    // Applied on each call, so a folder that already existed with wider permissions is narrowed as
    // well.
    if (isPrivate)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QString located(QStandardPaths::StandardLocation location, const QString& overrideName)
{
    const QString root = rootOverride().get();
    if (!root.isEmpty())
        return ensured(root + u'/' + overrideName);
    return ensured(QStandardPaths::writableLocation(location) + u"/Corvane"_s);
}

}  // namespace

QString AppPaths::dataFolder() { return located(QStandardPaths::GenericDataLocation, u"data"_s); }
QString AppPaths::cacheFolder() { return located(QStandardPaths::GenericCacheLocation, u"cache"_s); }
QString AppPaths::configFolder() { return located(QStandardPaths::GenericConfigLocation, u"config"_s); }

QString AppPaths::temporaryFolder()
{
    const QString root = rootOverride().get();
    if (!root.isEmpty())
        return ensured(root + u"/tmp"_s, true);
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return ensured(cacheFolder() + u"/tmp"_s, true);
    return ensured(runtime + u"/corvane"_s, true);
}

QString AppPaths::dataSubfolder(const QString& name)
{
    return ensured(dataFolder() + u'/' + name);
}

void AppPaths::setRootOverride(const QString& root)
{
    rootOverride().set(root);
}

QString AppPaths::homeFolder()
{
    return QDir::homePath();
}

QString AppPaths::shownPaths(const QString& text, const QString& home)
{
    const QString folder = QDir::cleanPath(home);
    // An empty, relative or root home can't be shortened sensibly: "/" would match in every path.
    if (folder.isEmpty() || folder == u"/"_s || !folder.startsWith(u'/'))
        return text;
    QString shown;
    qsizetype from = 0;
    // With the home /home/ann, the text "/home/anna /home/ann/x" becomes "/home/anna ~/x": the
    // match at 0 is followed by a letter and skipped, the one at 11 is replaced, and copying goes
    // on from 20.
    for (qsizetype at = text.indexOf(folder); at >= 0; at = text.indexOf(folder, at + 1)) {
        // The whole home folder at the start of a path: /home/ann/x, not /home/anna or /srv/home/ann.
        const qsizetype end = at + folder.size();
        const bool starts = at == 0 || (!text[at - 1].isLetterOrNumber() && text[at - 1] != u'/' && text[at - 1] != u'.');
        const bool whole = end == text.size() || text[end] == u'/' || !(text[end].isLetterOrNumber() || text[end] == u'-'
                                                                        || text[end] == u'_' || text[end] == u'.');
        // The search moves on by one character, so a match may begin inside a part already
        // replaced; from rules that out. Skipped matches stay in the text, since from doesn't
        // move.
        if (at < from || !starts || !whole)
            continue;
        shown += QStringView(text).mid(from, at - from);
        shown += u'~';
        from = end;
    }
    return shown + text.mid(from);
}

}  // namespace corvane
