// The state file "sync.json": what it accepts, what it writes back, and the engine's loading of it.

#include "SyncFixture.h"
#include "backend/SyncState.h"
#include "backend/SyncStateWriter.h"
#include "foundation/AtomicFile.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Text that does not parse gives an empty object, so a check that a key is absent would pass on
// broken text too. The tests below therefore also look for a key or value that has to be there.
QJsonObject objectOf(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// "outbox" and "uploaded" must be present with the right shape. The other known keys may be
// missing or null, but one of the wrong type makes the whole file refused, not just that key. An
// unknown key is let through, as the "settingsCursor" row shows.
TEST(SyncState, DecodesOnlyTheWholeShape)
{
    const struct {
        const char* name;
        QByteArray text;
        bool accepted;
    } cases[] = {
        {"minimal", R"({"outbox":[],"uploaded":{}})", true},
        {"everything", R"({"userID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","cursor":"2026-01-01T10:00:00.123456+00:00",
           "outbox":["idea/A"],"uploaded":{"idea/A":["audio.wav"]},"shares":{"idea/A":"slug"},"r2":{}})", true},
        {"lower-case user", R"({"userID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","outbox":[],"uploaded":{}})", true},
        {"null optionals", R"({"userID":null,"cursor":null,"shares":null,"r2":null,"outbox":[],"uploaded":{}})", true},
        {"cursor with its key and an earlier user's keys",
         R"({"cursor":"2026-01-01T10:00:00Z","cursorKey":"idea/A","earlierUserKeys":["idea/B"],"outbox":[],"uploaded":{}})", true},
        {"null cursor key and earlier keys", R"({"cursorKey":null,"earlierUserKeys":null,"outbox":[],"uploaded":{}})", true},
        {"cursor key as a number", R"({"cursorKey":3,"outbox":[],"uploaded":{}})", false},
        {"earlier keys not strings", R"({"earlierUserKeys":[true],"outbox":[],"uploaded":{}})", false},
        {"a key of a later version", R"({"outbox":[],"uploaded":{},"settingsCursor":7})", true},
        {"no outbox", R"({"uploaded":{"idea/A":["a.wav"]}})", false},
        {"no uploaded", R"({"outbox":["idea/A"]})", false},
        {"null outbox", R"({"outbox":null,"uploaded":{}})", false},
        {"outbox with a number", R"({"outbox":["idea/A",5],"uploaded":{}})", false},
        {"uploaded as a list", R"({"outbox":[],"uploaded":[]})", false},
        {"uploaded names not strings", R"({"outbox":[],"uploaded":{"idea/A":[1]}})", false},
        {"user that is no UUID", R"({"userID":"me","outbox":[],"uploaded":{}})", false},
        {"cursor as a number", R"({"cursor":5,"outbox":[],"uploaded":{}})", false},
        {"shares with a list", R"({"shares":{"idea/A":["s"]},"outbox":[],"uploaded":{}})", false},
        {"r2 as a string", R"({"r2":"x","outbox":[],"uploaded":{}})", false},
        {"an array", R"([])", false},
        {"truncated", R"({"outbox":[],"uploa)", false},
        {"empty", "", false},
    };
    for (const auto& row : cases) {
        // The rows share one expectation, so the trace is what names the row that failed.
        SCOPED_TRACE(row.name);
        // Only acceptance is checked here; that the decoded values are right is left to the round
        // trip below.
        EXPECT_EQ(SyncState::fromJson(row.text).has_value(), row.accepted);
    }
}

TEST(SyncState, RoundTripsAndLeavesAbsentKeysOut)
{
    SyncState state;
    // The id goes in as lower case and is expected back in upper case. QUuid prints lower case by
    // itself, so toJson has to raise it.
    state.userID = QUuid::fromString(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_s);
    state.outbox = {u"idea/B"_s, u"dictation/A"_s};
    state.uploaded = {{u"dictation/A"_s, {u"audio.wav"_s}}};

    const QByteArray text = state.toJson();
    const QJsonObject object = objectOf(text);
    EXPECT_EQ(object.value(u"userID"_s).toString(), u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s);
    // An unset optional must be left out, not written as null. fromJson takes both forms, so the
    // round trip alone would not notice the difference.
    for (const QString& absent : {u"cursor"_s, u"cursorKey"_s, u"earlierUserKeys"_s, u"shares"_s, u"r2"_s}) {
        SCOPED_TRACE(absent.toStdString());
        EXPECT_FALSE(object.contains(absent));
    }
    // fromJson returns an optional, and an empty one is unequal to any state, so this also fails
    // when the text is refused.
    EXPECT_EQ(SyncState::fromJson(text), state);

    // From here the optional members are set too, so the second round trip covers the keys that
    // the first one left out.
    state.cursor = u"2026-01-01T10:00:00Z"_s;
    state.cursorKey = u"idea/B"_s;
    state.earlierUserKeys = QStringList{u"dictation/OLD"_s};
    state.shares = QMap<QString, QString>{{u"recording/R"_s, u"abc"_s}};
    state.r2 = QMap<QString, QStringList>{{u"recording/R"_s, {u"a.mp4"_s, u"b.mp4"_s}}};
    EXPECT_EQ(SyncState::fromJson(state.toJson()), state);

    // Names that need escapes, and every key present: the text is the one a JSON writer gives for it.
    state.uploaded.insert(u"note/Ação \"1\"\\x"_s, {u"tab\there.m4a"_s, u"line\nbreak"_s, u"\x01"_s});
    // shares was given a value above, which the arrow needs. The slash and the accented letter are
    // characters a JSON writer may leave as they are, so they catch needless escaping.
    state.shares->insert(u"recording/Z"_s, u"</ é"_s);
    const QByteArray full = state.toJson();
    // Parsing the text and writing it again compares the bytes, not just the meaning: spacing,
    // escapes and key order must all match. QJsonObject keeps its keys sorted, so toJson has to
    // emit them in that order.
    EXPECT_EQ(full, QJsonDocument(objectOf(full)).toJson(QJsonDocument::Compact));
    EXPECT_EQ(SyncState::fromJson(full), state);

    // Present but empty stays present: "r2" {} is not the same file as no "r2".
    SyncState empty;
    empty.r2.emplace();
    EXPECT_TRUE(objectOf(empty.toJson()).contains(u"r2"_s));
}

class SyncStateFile : public SyncFixture {};

// A refused file is not salvaged in part: its valid user and its uploaded entry are dropped along
// with the missing outbox.
TEST_F(SyncStateFile, AFileWithoutOutboxLoadsAsEmptyAndStaysUntilTheNextSave)
{
    const QByteArray partial = R"({"userID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","uploaded":{"dictation/A":["audio.wav"]}})";
    // The file must be in place before makeEngine, since the new engine takes its state from it.
    ASSERT_TRUE(writeFileAtomically(statePath(), partial).ok());
    makeEngine();
    EXPECT_EQ(sync->state(), SyncState());
    EXPECT_FALSE(sync->isUploaded(SyncKind::Dictation, u"A"_s, u"audio.wav"_s));
    // Loading alone must not write. The refused text stays byte for byte until a change causes a
    // save.
    EXPECT_EQ(readFile(statePath()).value(), partial);

    sync->changed(SyncKind::Dictation, u"B"_s);
    const auto saved = SyncState::fromJson(readFile(statePath()).value());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->outbox, QStringList{u"dictation/B"_s});
    // The save is built from the empty state, so the user id that stood in the refused file is
    // gone after it.
    EXPECT_FALSE(saved->userID);
}

// Loading must not turn a missing "shares" or "r2" into an empty map, because the next save would
// then add keys the file did not have.
TEST_F(SyncStateFile, AStateWithoutSharesOrR2IsWrittenBackWithoutThem)
{
    ASSERT_TRUE(writeFileAtomically(statePath(), R"({"userID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","outbox":["dictation/A","idea/B"],"uploaded":{}})").ok());
    makeEngine();
    EXPECT_EQ(sync->pending(), 2);
    // testUser has to be the same UUID as the one spelled out in the file text above.
    EXPECT_EQ(sync->state().userID, testUser);

    sync->changed(SyncKind::Dictation, u"C"_s);
    const QJsonObject written = objectOf(readFile(statePath()).value());
    EXPECT_FALSE(written.contains(u"shares"_s));
    EXPECT_FALSE(written.contains(u"r2"_s));
    EXPECT_EQ(written.value(u"userID"_s).toString(), u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s);
    // The two loaded entries stay queued and the new one joins them: 2 + 1 = 3.
    EXPECT_EQ(sync->pending(), 3);
}

// The batch question answers each file as the single one does, in the order asked.
TEST_F(SyncStateFile, AreUploadedAnswersEachFileAsIsUploaded)
{
    signIn();
    recordings.put(u"R"_s, R"({"title":"demo"})", {{u"screen.mp4"_s, localFile(u"screen.mp4"_s, "MP4")}});
    sync->changed(SyncKind::Recording, u"R"_s);
    flush();
    // Besides the uploaded file, the list asks for another file of the same id, the same file
    // under another id, an id that merely begins with "R", and the first question again. The
    // repeat must get its own answer, so five questions give five answers.
    const QList<std::pair<QString, QString>> asked{
        {u"R"_s, u"screen.mp4"_s}, {u"R"_s, u"other.mp4"_s}, {u"S"_s, u"screen.mp4"_s},
        {u"RR"_s, u"screen.mp4"_s}, {u"R"_s, u"screen.mp4"_s}};
    // Screenshot asks with the same ids and names under a kind for which this test uploads
    // nothing, so a lookup that ignored the kind would show up against the single answers or the
    // fixed list below.
    for (const SyncKind kind : {SyncKind::Recording, SyncKind::Screenshot}) {
        QList<bool> single;
        for (const auto& [id, file] : asked)
            single.append(sync->isUploaded(kind, id, file));
        EXPECT_EQ(sync->areUploaded(kind, asked), single);
    }
    // The fixed answers guard against both calls being wrong in the same way, which the comparison
    // above would accept.
    EXPECT_EQ(sync->areUploaded(SyncKind::Recording, asked), (QList<bool>{true, false, false, false, true}));
    EXPECT_TRUE(sync->areUploaded(SyncKind::Recording, {}).isEmpty());
}

TEST_F(SyncStateFile, OutboxUploadedAndR2SurviveARestart)
{
    signIn();
    recordings.put(u"R"_s, R"({"title":"demo"})", {{u"screen.mp4"_s, localFile(u"screen.mp4"_s, "MP4")}});
    dictations.put(u"D"_s, R"({"text":"hi"})", {{u"audio.wav"_s, localFile(u"audio.wav"_s, "WAV")}});
    // Only the upsert of D fails. Its audio file still gets uploaded, so D ends up both in
    // "outbox" and in "uploaded", and the restart has to keep the two apart.
    remote.failure = [](const QString& call) -> std::optional<Error> {
        if (call == u"upsert dictation/D"_s)
            return Error{ErrorCode::Network, u"offline"_s};
        return std::nullopt;
    };
    sync->changed(SyncKind::Recording, u"R"_s);
    sync->changed(SyncKind::Dictation, u"D"_s);
    sync->changed(SyncKind::Dictation, u"E"_s);
    flush();
    const SyncState before = sync->state();
    EXPECT_EQ(before.outbox, (QStringList{u"dictation/D"_s, u"dictation/E"_s}));

    // The second engine starts from what the first one left on disk; the state copied above is
    // only there to compare with.
    makeEngine();
    EXPECT_EQ(sync->state(), before);
    EXPECT_EQ(sync->pending(), 2);
    EXPECT_TRUE(sync->isUploaded(SyncKind::Recording, u"R"_s, u"screen.mp4"_s));
    EXPECT_TRUE(sync->isUploaded(SyncKind::Dictation, u"D"_s, u"audio.wav"_s));
    EXPECT_EQ(sync->state().r2->value(u"recording/R"_s), QStringList{u"screen.mp4"_s});
    // Nothing of the last process's memory comes back.
    EXPECT_FALSE(sync->lastError());
    EXPECT_FALSE(sync->lastPushed(u"recording/R"_s));
}

// The writer keeps only the newest of what was posted meanwhile, and never lets an older text land
// after a newer one; waiting, or its end, leaves the last posted text on disk.
TEST_F(SyncStateFile, TheBackgroundWriterEndsWithTheLastTextPosted)
{
    const QString path = root.path() + u"/writer/state.json"_s;
    for (const bool byDestruction : {false, true}) {
        SCOPED_TRACE(byDestruction ? "ended by destruction" : "ended by wait");
        // Both rounds use the same path, so the old file has to go first. What is read later was
        // then written in this round.
        QFile::remove(path);
        {
            // The inner scope ends the writer before the last read, so in the destruction round
            // the destructor itself has to get "199" to disk.
            SyncStateWriter writer(path);
            // Which of the earlier numbers reach the disk is left open, as that depends on timing;
            // only the last one is checked.
            for (int round = 0; round < 200; ++round)
                writer.post(QByteArray::number(round));
            if (!byDestruction) {
                writer.wait();
                EXPECT_EQ(readFile(path).value(), "199");
                // A post after wait() shows that waiting does not end the writer.
                writer.post("200");
                writer.wait();
                EXPECT_EQ(readFile(path).value(), "200");
            }
        }
        EXPECT_EQ(readFile(path).value(), byDestruction ? QByteArray("199") : QByteArray("200"));
    }
}

// A dropped text is never written, the one posted after it is, and a drop while the writer pauses
// before a write leaves it waiting for the next post rather than writing nothing or failing.
TEST_F(SyncStateFile, ADroppedTextIsNeverWrittenAndTheNextPostIs)
{
    const QString path = root.path() + u"/dropped/state.json"_s;
    SyncStateWriter writer(path);
    writer.post("first");
    writer.wait();
    ASSERT_EQ(readFile(path).value(), "first");

    // The writer pauses after a write, so this post waits until it is dropped.
    writer.post("dropped");
    writer.dropQueued();
    // With the queue emptied, wait() has to return rather than block for a write that will not
    // come.
    writer.wait();
    EXPECT_EQ(readFile(path).value(), "first");

    // Dropped while the writer sleeps through its pause: it wakes to nothing, then writes the next post.
    writer.post("dropped again");
    // This runs in real time. A quarter of the pause lets the writer thread take up the post and
    // start pausing, yet ends well before it would write.
    std::this_thread::sleep_for(SyncStateWriter::pause / 4);
    writer.dropQueued();
    // Twice the pause outlasts whatever was left of it, so a dropped text that was still held
    // would be on disk by now.
    std::this_thread::sleep_for(SyncStateWriter::pause * 2);
    EXPECT_EQ(readFile(path).value(), "first");
    writer.post("second");
    writer.wait();
    EXPECT_EQ(readFile(path).value(), "second");
}

}  // namespace
}  // namespace corvane::test
