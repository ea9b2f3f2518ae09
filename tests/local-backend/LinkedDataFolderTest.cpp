// The data folder reached through links, as a home, "~/.local/share" or the data folder itself kept on
// another disk by a link (dotfile managers do this): the backend starts, serves and restarts on it. Only
// the database file itself may not be a link, nor a FIFO or a folder: that is refused, unread, and said.

#include "BackendHttp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Takes the target first and the link second, as symlink does. The target need not exist, which
// the case of a link to nothing relies on. It returns false if something already has the link's
// name.
bool makeLink(const QString& target, const QString& link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

TEST(LinkedDataFolder, TheBackendStartsServesAndRestartsOnAFolderReachedThroughALink)
{
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    // "disk" stands for the other disk the links lead to.
    const QString disk = top.path() + u"/disk"_s;
    ASSERT_TRUE(QDir().mkpath(disk + u"/home"_s));
    ASSERT_TRUE(QDir().mkpath(disk + u"/data"_s));
    // Only the home itself is linked here. The folders below it, from .local down to
    // local-backend, are not made by this test, so they have to come into being through the link.
    ASSERT_TRUE(makeLink(disk + u"/home"_s, top.path() + u"/home"_s));
    ASSERT_TRUE(makeLink(disk + u"/data"_s, top.path() + u"/data"_s));
    const struct {
        const char* name;
        QString data;  // the folder the backend is given
        QString real;  // where its files land
    } cases[] = {
        {"under a linked home", top.path() + u"/home/.local/share/Corvane/local-backend"_s,
         disk + u"/home/.local/share/Corvane/local-backend"_s},
        {"the data folder itself a link", top.path() + u"/data"_s, disk + u"/data"_s},
    };  // a plain folder: LocalBackendLifecycle
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        LocalBackend backend({}, row.data);
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        const QString email = QString::fromLatin1(row.name).replace(u' ', u'.') + u"@example.org"_s;
        QString workspace;
        {
            BackendHttp http(backend);
            const Session session = http.signUp(email);
            ASSERT_FALSE(session.accessToken.isEmpty());
            workspace = http.workspaceOf(session);
            ASSERT_FALSE(workspace.isEmpty());
        }
        // Looks in the real folder, not through the link. isFile follows links and would also
        // accept a link to a file, so isSymLink has to rule that out separately.
        const QFileInfo database(row.real + u"/backend.sqlite3"_s);
        EXPECT_TRUE(database.isFile() && !database.isSymLink()) << "the database lies in the real folder";

        // The first client's block has ended by now. The sign-in and the workspace compared after
        // the start can only come from what was kept in the linked folder.
        ASSERT_TRUE(backend.stop());
        ASSERT_TRUE(backend.start()) << backend.errorString().toStdString();
        BackendHttp http(backend);
        const Session again = http.signIn(email);
        ASSERT_FALSE(again.accessToken.isEmpty()) << "the account is still there after a restart";
        EXPECT_EQ(http.workspaceOf(again), workspace);
    }
}

// Puts something other than a plain file under the database's name, starts the program on that
// folder, and checks that it exits with the right reason and leaves both the entry and the link's
// target alone.
TEST(LinkedDataFolder, ADatabaseFileThatIsALinkOrNoFileIsRefusedAndTheReasonSaid)
{
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    // Holds the decoy and nothing else. The rows share this folder, so its listing and the decoy's
    // bytes are checked again after every row.
    const QString outside = top.path() + u"/outside"_s;
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(top.path() + u"/disk"_s));
    // One row reaches its folder through this link. A linked folder is accepted in the test above,
    // so the refusal there must come from the database file being a link.
    ASSERT_TRUE(makeLink(top.path() + u"/disk"_s, top.path() + u"/linked"_s));
    const QByteArray decoy = "a database elsewhere, which is not to be touched";
    {
        QFile file(outside + u"/elsewhere.sqlite3"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(decoy);
    }
    enum class Entry { LinkToAFile, LinkToNothing, Fifo, Folder };
    const struct {
        const char* name;
        QString data;
        Entry entry;
        const char* said;
    } cases[] = {
        {"a link to a database elsewhere", top.path() + u"/a"_s, Entry::LinkToAFile, "it is a link to "},
        {"a link in a folder reached through a link", top.path() + u"/linked/b"_s, Entry::LinkToAFile, "it is a link to "},
        {"a link to nothing", top.path() + u"/c"_s, Entry::LinkToNothing, "it is a link to "},
        {"a FIFO", top.path() + u"/d"_s, Entry::Fifo, "it is a FIFO, not a database file"},
        {"a folder", top.path() + u"/e"_s, Entry::Folder, "it is a folder, not a database file"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // For the row under "linked", mkpath follows the link and makes the folder on "disk".
        ASSERT_TRUE(QDir().mkpath(row.data));
        const QString database = row.data + u"/backend.sqlite3"_s;
        switch (row.entry) {
        case Entry::LinkToAFile: ASSERT_TRUE(makeLink(outside + u"/elsewhere.sqlite3"_s, database)); break;
        // Opening a dangling link with leave to create would make the missing file at its target.
        // The listing of the outside folder would then show missing.sqlite3.
        case Entry::LinkToNothing: ASSERT_TRUE(makeLink(outside + u"/missing.sqlite3"_s, database)); break;
        // A plain open of a FIFO for reading waits until a writer comes, so the kind of entry has
        // to be found out beforehand. A program that hung here would fail the wait below.
        case Entry::Fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(database).constData(), 0600), 0); break;
        case Entry::Folder: ASSERT_TRUE(QDir().mkpath(database)); break;
        }

        QProcess program;
        program.start(QStringLiteral(CORVANE_LOCAL_BACKEND_PATH), {u"--data"_s, row.data, u"--port"_s, u"0"_s});
        ASSERT_TRUE(program.waitForFinished(30'000)) << "a refused database ends the program";
        EXPECT_NE(program.exitCode(), 0);
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty()) << "no start lines";
        const QString said = QString::fromUtf8(program.readAllStandardError());
        // The path must appear as it was given, with links unresolved, followed by the reason:
        // "cannot open", then the path ending in /e/backend.sqlite3, then ": it is a folder, not a
        // database file". Text before or after this is allowed.
        EXPECT_TRUE(said.contains(u"cannot open "_s + database + u": "_s + QString::fromLatin1(row.said)))
            << said.toStdString();

        // Left as it was, and nothing made where the link leads.
        struct stat info {};
        // lstat looks at the entry itself. stat would follow the link and fail on the one that
        // leads nowhere.
        ASSERT_EQ(::lstat(QFile::encodeName(database).constData(), &info), 0);
        EXPECT_EQ(S_ISLNK(info.st_mode), row.entry == Entry::LinkToAFile || row.entry == Entry::LinkToNothing);
        if (row.entry == Entry::LinkToAFile)
            EXPECT_TRUE(said.contains(outside + u"/elsewhere.sqlite3"_s)) << "the message names where the link leads";
        // QDir::System is needed for the listing to include FIFOs, sockets and broken links.
        // Journal files that SQLite puts beside a database it opened would show up here as well.
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{u"elsewhere.sqlite3"_s});
        QFile elsewhere(outside + u"/elsewhere.sqlite3"_s);
        ASSERT_TRUE(elsewhere.open(QIODevice::ReadOnly));
        EXPECT_EQ(elsewhere.readAll(), decoy);
    }
}

}  // namespace
}  // namespace corvane::test
