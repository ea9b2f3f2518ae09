// Keys, storage paths and the check of names that come from outside.

#include "backend/Sync.h"
#include "backend/SyncKey.h"
#include "backend/SyncName.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

TEST(SyncKey, ParsesKindAndEverythingAfterTheFirstSlash)
{
    // The split is at the first slash only, so "note//x" is the kind "note" with the identifier
    // "/x". Kinds are matched with their letter case, and an empty identifier gives nothing.
    // Slashes inside an identifier are accepted here, though storagePath refuses them.
    const struct {
        QString key;
        std::optional<SyncKey> parsed;
    } cases[] = {
        {u"dictation/ABC"_s, SyncKey{SyncKind::Dictation, u"ABC"_s}},
        {u"recording/a/b/c"_s, SyncKey{SyncKind::Recording, u"a/b/c"_s}},
        {u"note//x"_s, SyncKey{SyncKind::Note, u"/x"_s}},
        {u"dictionary/dictionary"_s, SyncKey{SyncKind::Dictionary, u"dictionary"_s}},
        {u"dictation"_s, std::nullopt},
        {u"dictation/"_s, std::nullopt},
        {u"/ABC"_s, std::nullopt},
        {u"Dictation/ABC"_s, std::nullopt},
        {u"video/ABC"_s, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [key, parsed] : cases) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(SyncKey::parse(key), parsed);
        if (parsed) {
            // Parsing loses nothing: the text of a parsed key is the key it came from.
            EXPECT_EQ(parsed->text(), key);
        }
    }
    // Runs over the list of kinds, so a kind added to it is checked for the round trip without a
    // new case.
    for (const SyncKind kind : allSyncKinds)
        EXPECT_EQ(SyncKey::parse(SyncKey::make(kind, u"X"_s)), (SyncKey{kind, u"X"_s}));
}

TEST(SyncStoragePath, LowerCasesTheAccountAndKeepsTheRecordAsItIs)
{
    const QUuid workspace = QUuid::fromString(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s);
    const QUuid user = QUuid::fromString(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s);
    const QString prefix = u"6f9619ff-8b86-d011-b42d-00c04fc964ff/e621e1f8-c36c-495a-93fc-0c247a3e6e5f/"_s;
    // One missing half of the account, or one name that isn't plain, gives no path at all and
    // never a shortened one. The upper-case identifiers above come out in lower case, while
    // "0A1B-Upper" and "Audio.WAV" keep theirs.
    const struct {
        const char* name;
        std::optional<QUuid> workspace;
        std::optional<QUuid> user;
        SyncKind kind;
        QString id;
        QString file;
        std::optional<QString> path;
    } cases[] = {
        {"bucket kind", workspace, user, SyncKind::Dictation, u"0A1B-Upper"_s, u"Audio.WAV"_s,
         prefix + u"dictation/0A1B-Upper/Audio.WAV"_s},
        {"object-store kind", workspace, user, SyncKind::Recording, u"R"_s, u"screen 1.mp4"_s,
         prefix + u"recording/R/screen 1.mp4"_s},
        {"no workspace yet", std::nullopt, user, SyncKind::Idea, u"I"_s, u"audio.wav"_s, std::nullopt},
        {"no user yet", workspace, std::nullopt, SyncKind::Idea, u"I"_s, u"audio.wav"_s, std::nullopt},
        {"identifier with a slash", workspace, user, SyncKind::Idea, u"a/b"_s, u"audio.wav"_s, std::nullopt},
        {"file that climbs", workspace, user, SyncKind::Idea, u"I"_s, u".."_s, std::nullopt},
        {"empty file", workspace, user, SyncKind::Idea, u"I"_s, QString(), std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Sync::storagePath(row.workspace, row.user, row.kind, row.id, row.file), row.path);
    }
}

TEST(SyncName, AcceptsOnlyPlainBoundedNames)
{
    // The bound is 128 characters: 128 pass and 129 fail. Of the names made of dots only "." and
    // ".." are refused, so "...." passes. The _s literal keeps its full length, so the zero
    // character in the "nul" case really reaches the check.
    const struct {
        QString name;
        bool safe;
    } cases[] = {
        {u"audio.wav"_s, true},
        {u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s, true},
        {u"Ünïcode name ✓.png"_s, true},
        {u"...."_s, true},
        {u".hidden"_s, true},
        {QString(128, u'x'), true},
        {QString(129, u'x'), false},
        {QString(), false},
        {u"."_s, false},
        {u".."_s, false},
        {u"a/b"_s, false},
        {u"/"_s, false},
        {u"a\\b"_s, false},
        {u"line\nbreak"_s, false},
        {u"tab\there"_s, false},
        {u"nul\0x"_s, false},
        {u"delete\x7f"_s, false},
        {u"c1\u0085"_s, false},
        {u"separator\u2028"_s, false},
    };
    for (const auto& [name, safe] : cases) {
        // Quoted because several names hold control characters that would garble the trace.
        SCOPED_TRACE(SyncName::quoted(name).toStdString());
        EXPECT_EQ(SyncName::isSafe(name), safe);
    }
}

TEST(SyncName, QuotesControlCharactersForTheLog)
{
    EXPECT_EQ(SyncName::quoted(u"a\nb\"c"_s), u"\"a\\u000ab\\\"c\""_s);
    // Long names are cut: of 5000 characters not even a run of 200 may remain.
    EXPECT_FALSE(SyncName::quoted(QString(5000, u'x')).contains(QString(200, u'x')));
}

}  // namespace
}  // namespace corvane
