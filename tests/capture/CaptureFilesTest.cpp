/*
 * Checks how capture files get their names and how they are written without touching files already
 * there. The tests share one fixed local time, so each expected name can be spelled out in full,
 * and each works in its own temporary folder. plant puts a file in the way and nameOf reduces a
 * path to the part being compared. The last test points the desktop's folder settings at a
 * temporary home and puts the environment back afterwards.
 */
#include "capture/CaptureController.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

// Local time, since the names show wall-clock time: 09:15:02 here must read 09.15.02 in any time
// zone.
const QDateTime shotTime(QDate(2025, 3, 4), QTime(9, 15, 2), Qt::LocalTime);

// A failed ASSERT leaves this helper alone, not the calling test, which then goes on without the
// file.
void plant(const QString& path, const QByteArray& bytes = "planted")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString nameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

TEST(CaptureFiles, NamesCountFromTwoInTheSameSecond)
{
    QTemporaryDir dir;
    // Asking for a name creates nothing on disk, so the test plants each file itself before asking
    // for the next name.
    const QString first = CaptureController::nextFileURL(dir.path(), u"Screenshot"_s, u"png"_s, shotTime);
    EXPECT_EQ(nameOf(first), u"Screenshot 2025-03-04 at 09.15.02.png"_s);
    EXPECT_EQ(QFileInfo(first).absolutePath(), QDir(dir.path()).absolutePath());
    plant(first);
    EXPECT_EQ(nameOf(CaptureController::nextFileURL(dir.path(), u"Screenshot"_s, u"png"_s, shotTime)),
              u"Screenshot 2025-03-04 at 09.15.02 (2).png"_s);
    plant(dir.filePath(u"Screenshot 2025-03-04 at 09.15.02 (2).png"_s));
    EXPECT_EQ(nameOf(CaptureController::nextFileURL(dir.path(), u"Screenshot"_s, u"png"_s, shotTime)),
              u"Screenshot 2025-03-04 at 09.15.02 (3).png"_s);
    // The counter belongs to the whole name: two screenshots of this second do not push the
    // recording to a counter of its own.
    EXPECT_EQ(nameOf(CaptureController::nextFileURL(dir.path(), u"Screen Recording"_s, u"mp4"_s, shotTime)),
              u"Screen Recording 2025-03-04 at 09.15.02.mp4"_s);
}

TEST(CaptureFiles, NameIsTheSameUnderLocalesWithOtherDigitsAndCalendars)
{
    QTemporaryDir dir;
    // A default-constructed QLocale is a copy of the current default, kept to be restored below.
    const QLocale before;
    // Formatting a date through these default locales could give other digits or another
    // calendar's year; the file name must not follow them.
    for (const char* name : {"ar_EG", "fa_IR", "th_TH", "hi_IN"}) {
        SCOPED_TRACE(name);
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        EXPECT_EQ(nameOf(CaptureController::nextFileURL(dir.path(), u"Screenshot"_s, u"png"_s, shotTime)),
                  u"Screenshot 2025-03-04 at 09.15.02.png"_s);
    }
    // The default locale is shared by the whole process, so later tests would inherit hi_IN
    // without this.
    QLocale::setDefault(before);
}

TEST(CaptureFiles, ANewFileNeverOverwritesOneThatAppearedUnderItsName)
{
    QTemporaryDir dir;
    // Planted after the name would have been chosen: the write must take the next counter.
    const QString taken = CaptureController::nextFileURL(dir.path(), u"Screenshot"_s, u"png"_s, shotTime);
    plant(taken, "someone else's");
    // The write gets the folder and the parts of a name, not a finished path, so it can move on to
    // (2) when the plain name is taken.
    const std::optional<QString> written =
        CaptureController::writeNewFile(dir.path(), u"Screenshot"_s, u"png"_s, shotTime, "png bytes");
    ASSERT_TRUE(written);
    EXPECT_EQ(nameOf(*written), u"Screenshot 2025-03-04 at 09.15.02 (2).png"_s);
    QFile planted(taken);
    ASSERT_TRUE(planted.open(QIODevice::ReadOnly));
    EXPECT_EQ(planted.readAll(), QByteArray("someone else's"));
    QFile mine(*written);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), QByteArray("png bytes"));
}

TEST(CaptureFiles, WritingBelowARegularFileFails)
{
    QTemporaryDir dir;
    plant(dir.filePath(u"file"_s));
    // A regular file stands where a folder is needed, so the folder cannot be made and the result
    // is empty.
    EXPECT_FALSE(CaptureController::writeNewFile(dir.filePath(u"file/below"_s), u"Screenshot"_s, u"png"_s, shotTime,
                                                 "png"));
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

TEST(CaptureFiles, TheSystemFolderIsPicturesScreenshotsWhenItExistsElseTheDesktop)
{
    QTemporaryDir home;
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    QDir().mkpath(home.filePath(u"config"_s));
    QFile dirs(home.filePath(u"config/user-dirs.dirs"_s));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // user-dirs.dirs takes one NAME="path" entry per line; both paths lie in the temporary home.
    dirs.write(("XDG_PICTURES_DIR=\"" + home.filePath(u"Pics"_s) + "\"\nXDG_DESKTOP_DIR=\"" +
                home.filePath(u"Desk"_s) + "\"\n")
                   .toUtf8());
    dirs.close();
    qputenv("XDG_CONFIG_HOME", home.filePath(u"config"_s).toUtf8());
    // Pics/Screenshots does not exist yet, so the desktop is the answer; creating it changes the
    // next answer within the same process.
    EXPECT_EQ(CaptureController::systemScreenshotFolder(), home.filePath(u"Desk"_s));
    QDir().mkpath(home.filePath(u"Pics/Screenshots"_s));
    EXPECT_EQ(CaptureController::systemScreenshotFolder(), home.filePath(u"Pics/Screenshots"_s));
    // A null value means the variable was unset, which differs from set but empty, so each case is
    // restored in its own way.
    if (before.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", before);
}

}  // namespace
}  // namespace corvane::test
