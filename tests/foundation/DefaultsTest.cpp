/*
 * Checks a settings store that keeps typed values in a JSON file. Tests write through one Defaults
 * object and often read through a second one on the same path, so that the values seen come from
 * the disk and not from memory. Other tests cover typed reads with fallbacks, the change signal,
 * and what happens to a file that cannot be parsed. The fixture's temporary root keeps the files
 * of a test apart from real settings.
 */
#include "foundation/AtomicFile.h"
#include "foundation/Defaults.h"
#include "foundation/Log.h"

#include "support/TemporaryRoot.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSize>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace corvane;

class DefaultsTest : public test::WithTemporaryRoot {
protected:
    // This only builds the path. A test that writes the file through QFile has to create the
    // config folder first.
    QString file() const { return root.path() + u"/config/defaults.json"_s; }
};

TEST_F(DefaultsTest, EveryKindSurvivesARestart)
{
    const QVariantMap dictionary{{u"inner"_s, qint64(3)}, {u"flag"_s, true}};
    {
        // The inner scope destroys this object before the file is read again, as a restart would.
        Defaults defaults(file());
        EXPECT_TRUE(defaults.set(u"showInDock"_s, true));
        EXPECT_TRUE(defaults.set(u"notetaker.maxLength"_s, 90));
        EXPECT_TRUE(defaults.set(u"recording.scale"_s, 2.5));
        // A double without a fraction must come back as Double, not Integer, so the kind has to be
        // stored along with the number.
        EXPECT_TRUE(defaults.set(u"whole"_s, 2.0));
        EXPECT_TRUE(defaults.set(u"microphone"_s, u"vmic"_s));
        // The length is passed explicitly because the data begins with a zero byte, where a C
        // string would end.
        EXPECT_TRUE(defaults.set(u"shortcut"_s, QByteArray("\x00{\"k\":1}", 9)));
        EXPECT_TRUE(defaults.set(u"list"_s, QVariantList{u"a"_s, qint64(1), 0.5}));
        EXPECT_TRUE(defaults.set(u"map"_s, dictionary));
    }
    Defaults reloaded(file());
    const struct {
        QString key;
        Defaults::Kind kind;
    } kinds[] = {
        {u"showInDock"_s, Defaults::Kind::Bool},       {u"notetaker.maxLength"_s, Defaults::Kind::Integer},
        {u"recording.scale"_s, Defaults::Kind::Double}, {u"whole"_s, Defaults::Kind::Double},
        {u"microphone"_s, Defaults::Kind::String},      {u"shortcut"_s, Defaults::Kind::Data},
        {u"list"_s, Defaults::Kind::Array},             {u"map"_s, Defaults::Kind::Dictionary},
    };
    for (const auto& [key, kind] : kinds) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(reloaded.kind(key), kind);
    }
    EXPECT_TRUE(reloaded.boolValue(u"showInDock"_s));
    EXPECT_EQ(reloaded.integer(u"notetaker.maxLength"_s), 90);
    EXPECT_EQ(reloaded.doubleValue(u"recording.scale"_s), 2.5);
    EXPECT_EQ(reloaded.string(u"microphone"_s), u"vmic"_s);
    EXPECT_EQ(reloaded.data(u"shortcut"_s), QByteArray("\x00{\"k\":1}", 9));
    EXPECT_EQ(reloaded.array(u"list"_s), (QVariantList{u"a"_s, qint64(1), 0.5}));
    EXPECT_EQ(reloaded.dictionary(u"map"_s), dictionary);
    EXPECT_EQ(reloaded.keys().size(), 8);
}

TEST_F(DefaultsTest, TypedReadsFallBackOrConvertNumbers)
{
    Defaults defaults(file());
    EXPECT_EQ(defaults.integer(u"absent"_s, 7), 7);
    EXPECT_EQ(defaults.string(u"absent"_s, u"x"_s), u"x"_s);
    EXPECT_TRUE(defaults.boolValue(u"absent"_s, true));
    // An integer 1 can be read as true and as 1.0, but a string read does not convert it and
    // returns the fallback.
    ASSERT_TRUE(defaults.set(u"n"_s, 1));
    EXPECT_TRUE(defaults.boolValue(u"n"_s));
    EXPECT_EQ(defaults.doubleValue(u"n"_s), 1.0);
    EXPECT_EQ(defaults.string(u"n"_s, u"fallback"_s), u"fallback"_s);  // a number is not a string
    // QSize matches none of the storable kinds, so set refuses it and leaves no entry under the
    // key.
    EXPECT_FALSE(defaults.set(u"bad"_s, QVariant::fromValue(QSize(1, 2))));
    EXPECT_FALSE(defaults.contains(u"bad"_s));
}

TEST_F(DefaultsTest, ChangedCarriesTheKeyOnEveryWriteAndRemoval)
{
    Defaults defaults(file());
    QSignalSpy spy(&defaults, &Defaults::changed);
    ASSERT_TRUE(defaults.set(u"dictation.asr"_s, u"realtime"_s));
    ASSERT_TRUE(defaults.set(u"dictation.asr"_s, u"realtime"_s));
    defaults.remove(u"dictation.asr"_s);
    defaults.remove(u"dictation.asr"_s);  // nothing left to remove: silent
    // Two writes and one effective removal make three signals; writing an equal value again still
    // counts as a change.
    ASSERT_EQ(spy.count(), 3);
    for (const auto& arguments : spy)
        EXPECT_EQ(arguments.at(0).toString(), u"dictation.asr"_s);
    // A fresh object reads the file, which shows that the removal was saved too.
    EXPECT_FALSE(Defaults(file()).contains(u"dictation.asr"_s));
}

TEST_F(DefaultsTest, UnreadableFileGivesEmptyDefaults)
{
    ASSERT_TRUE(QDir().mkpath(root.path() + u"/config"_s));
    QFile broken(file());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{not json");
    broken.close();
    Defaults defaults(file());
    EXPECT_TRUE(defaults.keys().isEmpty());
}

// A settings file the application cannot read is never overwritten: the first change keeps it aside
// with every byte, and the reason is logged.
TEST_F(DefaultsTest, ADamagedFileIsKeptAsideByTheFirstChange)
{
    const QByteArray whole = R"({"language" : {"string" : "de"}, "volume" : {"integer" : 7}})";
    // Valid JSON padded with spaces to one byte over the limit, so its size alone makes it
    // unreadable.
    QByteArray tooLarge(static_cast<qsizetype>(RegularFile::jsonLimit) + 1, ' ');
    tooLarge.replace(0, whole.size(), whole);
    // Each input fails for a different reason: a missing closing brace, a number too large for a
    // double, too many bytes, and a type tag the store does not know.
    const struct {
        const char* label;
        QByteArray bytes;
    } cases[] = {
        {"cut by one byte", whole.chopped(1)},
        {"a number out of range", R"({"language" : {"string" : "de"}, "volume" : {"double" : 1e999}})"},
        {"over the read limit", tooLarge},
        {"a value of no known kind", R"({"language" : {"string" : "de"}, "volume" : {"colour" : 7}})"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        // Every case starts from an empty folder, so exactly one set-aside file can be expected
        // below.
        QDir(root.path() + u"/config"_s).removeRecursively();
        ASSERT_TRUE(writeFileAtomically(file(), each.bytes).ok());
        QStringList lines;
        Log::setSink([&](Log::Level, const QString& line) { lines << line; });
        {
            Defaults defaults(file());
            EXPECT_TRUE(defaults.set(u"added"_s, true));
        }
        // The sink holds a reference to lines, so it must be removed before lines goes out of
        // scope at the end of this pass.
        Log::setSink({});
        const QStringList aside = QDir(root.path() + u"/config"_s).entryList({u"defaults.json.unreadable-*"_s});
        ASSERT_EQ(aside.size(), 1);
        // The large explicit limit lets the oversized case be read back and compared byte for
        // byte.
        EXPECT_EQ(readFile(root.path() + u"/config/"_s + aside.first(), 1 << 30).value(), each.bytes);
        EXPECT_TRUE(Defaults(file()).boolValue(u"added"_s));
        // Other lines may be logged as well; one that names the file is enough.
        EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) {
            return line.startsWith(u"defaults: cannot read "_s + file());
        })) << lines.join(u'\n').toStdString();
    }
}
