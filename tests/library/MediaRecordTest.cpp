/*
 * Checks how a media record is read from JSON, what is derived from its few stored fields, and how
 * a whole index survives reading and saving. The record tests start from one small valid object
 * and change single fields, so a failure points at one rule. The index text tests run the direct
 * decoder against the general one, which serves as the reference, and then give it texts it must
 * decline as a whole. The last tests go through a real library and its file: an index is written
 * or saved first, then opened again and compared.
 */
#include "LibraryFixture.h"

#include "foundation/Json.h"
#include "library/MediaIndex.h"
#include "library/MediaPaths.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Also the id of the version derived from a record without a versions list, so the tests use it to
// name the first version.
const QString recordId = u"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01"_s;

// Holds just the three fields a record cannot do without. The upper-case extension lets a test
// tell a file name that was lower-cased from one that was kept as it stood.
QJsonObject plainRecord()
{
    return QJsonObject{{u"id"_s, recordId}, {u"date"_s, u"2025-03-04T09:15:27Z"_s}, {u"path"_s, u"/m/Shot.PNG"_s}};
}

// Without a versions list the record stands for a single version with its own id and date. That
// version's file is "file." and the lower-cased extension, while its name keeps the original case:
// "/m/Shot.PNG" gives "file.png" and "Shot.PNG".
TEST(MediaRecord, DerivedMembers)
{
    MediaRecord record = *MediaRecord::fromJson(plainRecord());
    EXPECT_EQ(record.name(), u"Shot"_s);
    const QList<MediaVersion> all = record.allVersions();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().id, recordId);
    EXPECT_EQ(all.first().file, u"file.png"_s);
    EXPECT_EQ(all.first().name, u"Shot.PNG"_s);
    EXPECT_EQ(all.first().date, record.date);

    // An empty title counts as none, so the name still comes from the path.
    record.title = u""_s;
    record.path = u"/m/Screen Recording 1.mp4"_s;
    EXPECT_EQ(record.name(), u"Screen Recording 1"_s);
    record.title = u"Demo"_s;
    EXPECT_EQ(record.name(), u"Demo"_s);

    record.path = u"/m/noextension"_s;
    // The dot stays even when the path has no extension.
    EXPECT_EQ(record.allVersions().first().file, u"file."_s);

    // Of a record with two versions the cache copy is "<version id>-<name>": the name is the version's.
    record.title.reset();
    MediaVersion first = record.allVersions().first();
    MediaVersion added = first;
    // From here the record has two versions, and the added one is made current. Its id is upper
    // case, while the file name carries it in lower case.
    added.id = u"2C5F39CB-3F22-4E32-B1F2-4D3C2B6E0F12"_s;
    added.file = u"v-2c5f39cb-3f22-4e32-b1f2-4d3c2b6e0f12.mp4"_s;
    added.name = u"Checkout.mp4"_s;
    record.versions = QList<MediaVersion>{first, added};
    record.currentVersion = added.id;
    // The id in front is dropped only if the rest is the current version's name.
    // "<id>-Checkout.mp4" gives "Checkout", but "<id>-Other.mp4" keeps its id because the version
    // is called "Checkout.mp4". A file with no such prefix keeps its own name.
    const struct {
        QString path;
        QString name;
    } cases[] = {{u"/cache/recording/"_s + recordId + u"/"_s + added.id + u"-Checkout.mp4"_s, u"Checkout"_s},
                 {u"/m/2C5F39CB-3F22-4E32-B1F2-4D3C2B6E0F12-Other.mp4"_s, u"2C5F39CB-3F22-4E32-B1F2-4D3C2B6E0F12-Other"_s},
                 {u"/m/My own copy.mp4"_s, u"My own copy"_s}};
    for (const auto& c : cases) {
        record.path = c.path;
        EXPECT_EQ(record.name(), c.name) << c.path.toStdString();
    }
    // With both fields cleared, allVersions() derives a single version again, under the record's
    // id.
    record.versions.reset();
    record.currentVersion.reset();

    // A current version that names nothing, or none, makes the last one current.
    MediaVersion second = record.allVersions().first();
    second.id = u"0F6A1C2E-0000-4000-8000-000000000002"_s;
    record.versions = QList<MediaVersion>{record.allVersions().first(), second};
    // This id belongs to neither version, so the last one in the list is current, just as when no
    // id is set.
    record.currentVersion = u"0F6A1C2E-0000-4000-8000-0000000000FF"_s;
    EXPECT_EQ(record.current().id, second.id);
    record.currentVersion.reset();
    EXPECT_EQ(record.current().id, second.id);
    record.currentVersion = recordId;
    EXPECT_EQ(record.current().id, recordId);
}

// Characters that turn the reading direction or show nothing are taken out, and a line break
// becomes a space. Without this, U+202E could make "fdp.exe" read as "exe.pdf" on screen.
TEST(MediaRecord, ItsNameShowsNothingThatReordersOrHidesTheRest)
{
    // The last case is the counterweight: right-to-left letters are kept, and so is the U+200D
    // that joins two emoji into one, although it is invisible by itself. In the third case only
    // the last extension goes, so "abc", "gnp.exe" and ".png" give "abcgnp.exe".
    const struct {
        std::optional<QString> title;
        QString path;
        QString name;
    } cases[] = {
        {u"Invoice \u202Efdp.exe"_s, u"/m/a.png"_s, u"Invoice fdp.exe"_s},
        {u"\u202E\u200B\u2066"_s, u"/m/Shot.png"_s, u"Shot"_s},  // a title that shows nothing gives way
        {std::nullopt, u"/m/abc\u202Egnp.exe.png"_s, u"abcgnp.exe"_s},
        {u"Two\nlines"_s, u"/m/a.png"_s, u"Two lines"_s},
        {u"\u05E9\u05DC\u05D5\u05DD \U0001F469\u200D\U0001F4BB"_s, u"/m/a.png"_s, u"\u05E9\u05DC\u05D5\u05DD \U0001F469\u200D\U0001F4BB"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        MediaRecord record = *MediaRecord::fromJson(plainRecord());
        record.title = c.title;
        record.path = c.path;
        EXPECT_EQ(record.name(), c.name);
    }
}

// Each text is another spelling of the plain record and must read as equal to it. Null and an
// empty versions list mean the same as an absent key, unknown keys are ignored, ids become upper
// case and 09:15:27.750 loses its fraction.
TEST(MediaRecord, IndexFormsReadAlike)
{
    const MediaRecord plain = *MediaRecord::fromJson(plainRecord());
    const struct {
        const char* label;
        QByteArray json;
    } cases[] = {
        {"null optional values", R"({"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"2025-03-04T09:15:27Z",
            "path":"/m/Shot.PNG","seconds":null,"title":null,"versions":null})"},
        {"other key order and unknown keys", R"({"path":"/m/Shot.PNG","colour":"red","date":"2025-03-04T09:15:27Z",
            "id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","extra":{"a":1}})"},
        {"lower-case id", R"({"id":"1b4e28ba-2e11-4d21-a0f1-3c2b1a5d9e01","date":"2025-03-04T09:15:27Z",
            "path":"/m/Shot.PNG"})"},
        {"fraction of a second", R"({"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"2025-03-04T09:15:27.750Z",
            "path":"/m/Shot.PNG"})"},
        {"empty versions list", R"({"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"2025-03-04T09:15:27Z",
            "path":"/m/Shot.PNG","versions":[]})"},
    };
    for (const auto& [label, text] : cases) {
        SCOPED_TRACE(label);
        const std::optional<MediaRecord> read = MediaRecord::fromJson(QJsonDocument::fromJson(text).object());
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, plain);
        // Written back: upper-case ids, whole-second "Z" dates, no null and no absent key.
        const QByteArray written = json::encode(read->toJson(), json::Format::Compact);
        // The comparison is of bytes, so it also fixes the order of the keys, which QJsonObject
        // writes sorted.
        EXPECT_EQ(written, R"({"date":"2025-03-04T09:15:27Z","id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","path":"/m/Shot.PNG"})");
    }
}

// One missing or malformed required field refuses the whole record. A fault inside a version does
// too: the version without a file is not just left out. An optional field may be null, as the test
// above shows, but a value of the wrong type, such as "12" for seconds, is refused.
TEST(MediaRecord, RefusesRecordsMissingWhatTheyNeed)
{
    const struct {
        const char* label;
        QByteArray json;
    } cases[] = {
        {"no id", R"({"date":"2025-03-04T09:15:27Z","path":"/m/a.png"})"},
        {"malformed id", R"({"id":"1B4E28BA","date":"2025-03-04T09:15:27Z","path":"/m/a.png"})"},
        {"no date", R"({"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","path":"/m/a.png"})"},
        {"bad date", R"({"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"yesterday","path":"/m/a.png"})"},
        {"no path", R"({"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"2025-03-04T09:15:27Z"})"},
        {"version without file", R"({"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"2025-03-04T09:15:27Z",
            "path":"/m/a.png","versions":[{"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01",
            "date":"2025-03-04T09:15:27Z","name":"a.png"}]})"},
        {"seconds as text", R"({"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"2025-03-04T09:15:27Z",
            "path":"/m/a.png","seconds":"12"})"},
    };
    for (const auto& [label, text] : cases) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(MediaRecord::fromJson(QJsonDocument::fromJson(text).object()).has_value());
    }
}

// JSON has no form for NaN or infinity, so such values must be gone before writing. A single
// number is dropped with its key, whereas in a list only the line or chapter that holds it goes
// and its neighbours stay.
TEST(MediaRecord, NonFiniteNumbersNeverReachTheIndex)
{
    MediaRecord record = *MediaRecord::fromJson(plainRecord());
    record.seconds = std::numeric_limits<double>::quiet_NaN();
    MediaVersion version = record.allVersions().first();
    // One bad and one good entry in each list, so the sizes of 1 below show that the good one
    // survived.
    version.transcript = QList<TranscriptLine>{{std::numeric_limits<double>::infinity(), u"lost"_s}, {1.5, u"kept"_s}};
    version.chapters = QList<Chapter>{{std::nan(""), u"lost"_s}, {0, u"Intro"_s}};
    record.versions = QList<MediaVersion>{version};

    const QJsonObject written = record.toJson();
    EXPECT_FALSE(written.contains(u"seconds"_s));
    const QJsonObject first = written.value(u"versions"_s).toArray().first().toObject();
    EXPECT_EQ(first.value(u"transcript"_s).toArray().size(), 1);
    EXPECT_EQ(first.value(u"transcript"_s).toArray().first().toObject().value(u"text"_s), u"kept"_s);
    EXPECT_EQ(first.value(u"chapters"_s).toArray().size(), 1);
    EXPECT_FALSE(json::encode(written, json::Format::Compact).isEmpty());

    // toJson() filters only what it writes and leaves the record as it was. This call removes the
    // same values from the record in memory.
    record.dropNonFinite();
    EXPECT_FALSE(record.seconds.has_value());
    EXPECT_EQ(record.versions->first().transcript->size(), 1);
    EXPECT_EQ(record.versions->first().chapters->size(), 1);
}

// What a read of the index settles: only a version its same recording (the one sent and its MP4) has
// words for, and only the words it lacks.
TEST(MediaRecord, SettlingGivesTheSameRecordingsWordsAndNothingElse)
{
    // Ids of two further versions: the MP4 made from the recording that was sent, and a separate
    // retake.
    const QString mp4 = u"2C5F39CB-3F22-4E32-B1A2-4D3C2B6E0F12"_s;
    const QString retake = u"3D6A4ADC-4A33-4F43-C2B3-5E4D3C7F1A23"_s;
    const QList<TranscriptLine> said{{0, u"Said once."_s}};
    // Date, name and length are the same for every version built here, so only the id and the file
    // can tell a rewrite from a retake. The seconds since the epoch are the plain record's
    // 2025-03-04T09:15:27Z.
    const auto version = [](const QString& id, const QString& file) {
        return MediaVersion{id, QDateTime::fromSecsSinceEpoch(1741079727, Qt::UTC), file, u"talk.webm"_s, 2.0, true, {}, {}, {}, {}};
    };
    const MediaVersion sent = version(recordId, u"file.webm"_s);
    // The file is "v-", the version's own id in lower case and ".mp4". The retake below is an MP4
    // as well, but its file is "file.mp4".
    MediaVersion rewrite = version(mp4, u"v-"_s + mp4.toLower() + u".mp4"_s);
    MediaVersion owners = version(retake, u"file.mp4"_s);  // a retake, another recording

    struct Case {
        const char* what;
        QList<MediaVersion> versions;
        bool settles;
        // One entry for each version, in list order, telling whether it has a transcript once the
        // words are settled.
        QList<bool> haveWords;  // after
    };
    MediaVersion rewriteSaid = rewrite;
    rewriteSaid.transcript = said;
    rewriteSaid.summary = u"In short."_s;
    MediaVersion sentSaid = sent;
    sentSaid.transcript = said;
    MediaVersion ownersSaid = owners;
    ownersSaid.transcript = said;
    // Words pass in both directions between the one sent and its MP4. In the fourth case the pair
    // has no words and the retake has some, which must not reach either of them. False in the
    // third column means settleWords() reports no change.
    const Case cases[] = {
        {"the MP4's words reach the one sent", {sent, rewriteSaid}, true, {true, true}},
        {"the sent one's words reach the MP4", {sentSaid, rewrite}, true, {true, true}},
        {"a retake's words stay its own", {sent, ownersSaid}, false, {false, true}},
        {"with an MP4 beside, a retake's words still stay its own", {sent, rewrite, ownersSaid}, false, {false, false, true}},
        {"nothing to give", {sent, rewrite}, false, {false, false}},
    };
    for (const Case& each : cases) {
        MediaRecord record = *MediaRecord::fromJson(plainRecord());
        record.versions = each.versions;
        // The last version is made current in every case, so in the retake cases the words belong
        // to the current version and still do not spread.
        record.currentVersion = each.versions.last().id;
        EXPECT_EQ(record.settleWords(), each.settles) << each.what;
        for (qsizetype i = 0; i < each.haveWords.size(); ++i)
            EXPECT_EQ(record.versions->at(i).transcript.has_value(), each.haveWords.at(i)) << each.what << ", version " << i;
        // A second call must find nothing to do. Otherwise each read of the index would report a
        // change again.
        EXPECT_FALSE(record.settleWords()) << each.what << ": settled once, nothing is left to settle";
    }

    // A word the sent one has of its own is kept; only what it lacks is taken.
    MediaVersion sentSummed = sent;
    // Each field is settled by itself: the summary is present and stays, the transcript is absent
    // and is taken from the MP4. The MP4's own summary is not altered by giving.
    sentSummed.summary = u"Its own."_s;
    MediaRecord record = *MediaRecord::fromJson(plainRecord());
    record.versions = QList<MediaVersion>{sentSummed, rewriteSaid};
    ASSERT_TRUE(record.settleWords());
    EXPECT_EQ(record.versions->first().summary, u"Its own."_s);
    EXPECT_EQ(record.versions->first().transcript, said);
    EXPECT_EQ(record.versions->at(1).summary, u"In short."_s);
}

// The direct decoder must read every index exactly as the general rules do, or decline it.
TEST(MediaIndexText, DecodesAsTheGeneralRules)
{
    // A good record that stands first and last in the mixed list below, so decoding has to go on
    // after each bad entry. Both copies have the same id, which checks that the two decoders treat
    // a repeated id alike.
    const QByteArray record = R"({"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"2025-03-04T09:15:27Z","path":"/m/a.png"})";
    // The expected records are not spelled out, since the general decoder's result is the measure.
    // The texts gather what a hand-written decoder easily reads differently: escapes, a time
    // offset, nulls, nested unknown keys, a key given twice, a date of 30 February, an all-zero id
    // and half of a surrogate pair.
    const struct {
        const char* label;
        QByteArray json;
    } cases[] = {
        {"empty list", " [ ] "},
        {"forms that read alike", R"([{"id":"1b4e28ba-2e11-4d21-a0f1-3c2b1a5d9e01","date":"2025-03-04T09:15:27.750Z",
            "path":"/m/Shot.PNG","seconds":null,"title":null,"versions":[]},
            {"colour":"red","extra":{"a":[1,{"b":null}],"c":"\u00e9\""},"path":"/m/b.png","date":"2025-03-04T09:15:27+02:00",
            "id":"2B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01"},
            {"id":"3B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"2025-03-04T09:15:27Z","path":"/m/c.png",
            "versions":[],"seconds":null,"hasAudio":null},
            {"id":"4B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"2025-03-04T09:15:27Z","path":"/m/\"1\"\\x\/y\u00e9\u20AC\u0041\n\b\f\r\t.png",
            "title":"a\u0000b","description":"Gravação \"2\""}])"},
        {"every field, pretty-printed", R"([
            {
                "id": "1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01", "date": "2025-03-04T09:15:27Z",
                "path": "/m/Gravação 1.mov", "seconds": 1.5e2, "hasAudio": false,
                "title": "Título", "description": "", "currentVersion": "0f6a1c2e-0000-4000-8000-000000000002",
                "sender": "ana@example.com", "request": "R1",
                "versions": [
                    {"id": "1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01", "date": "2025-03-04T09:15:27Z", "file": "file.mov",
                     "name": "a.mov", "seconds": -0, "hasAudio": true},
                    {"id": "0F6A1C2E-0000-4000-8000-000000000002", "date": "2025-03-05T23:59:59Z",
                     "file": "v-0f6a1c2e-0000-4000-8000-000000000002.mp4", "name": "Take 2.MP4", "seconds": 83.25,
                     "transcript": [{"start": 0, "text": "Olá"}, {"text": "two", "start": 4.5, "speaker": 1}],
                     "summary": "S", "chapters": [{"start": 12, "title": "Intro"}], "todos": ["a", ""]}
                ]
            }
        ])"},
        {"bad records among good ones", "[" + record + R"(,
            {"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E02","date":"2025-03-04T09:15:27Z"},
            {"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E03","date":"2025-03-04T09:15:27Z","path":"/m/c.png","seconds":"12"},
            {"id":"00000000-0000-0000-0000-000000000000","date":"2025-03-04T09:15:27Z","path":"/m/d.png"},
            {"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E05","date":"2025-02-30T09:15:27Z","path":"/m/e.png"},
            {"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E06","date":"2025-03-04T09:15:27Z","path":"/m/f.png",
             "versions":[{"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E06","date":"2025-03-04T09:15:27Z","name":"f"}]},
            {"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E07","date":"2025-03-04T09:15:27Z","path":"/m/g.png",
             "versions":[{"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E07","date":"2025-03-04T09:15:27Z","file":"file.png",
             "name":"g","transcript":[{"start":1}],"todos":[1]}]},
            {"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E08","date":"2025-03-04T09:15:27Z","path":"/m/h.png","path":7},
            {"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E0A","date":"2025-03-04T09:15:27Z","path":"/m/j.png",
             "title":"\ud83d\ude00 \ud83d"},
            )" + record + "]"},
    };
    for (const auto& [label, text] : cases) {
        SCOPED_TRACE(label);
        // This overload reads the bytes itself and may return nothing. The one below takes the
        // parsed record list and always returns an index.
        const std::optional<corvane::MediaIndex> direct = corvane::MediaIndex::decode(text);
        // Declining is allowed for other texts, but not here: a decoder that gave up on each of
        // these would otherwise go unnoticed.
        ASSERT_TRUE(direct.has_value());
        const corvane::MediaIndex general = corvane::MediaIndex::decode(RecordListFile::parse(text));
        EXPECT_EQ(direct->records, general.records);
        // Stops the test on a different number of skipped entries, because the loop reads both
        // lists at the same positions.
        ASSERT_EQ(direct->skipped.size(), general.skipped.size());
        for (qsizetype index = 0; index < general.skipped.size(); ++index) {
            EXPECT_EQ(direct->skipped.at(index).index, general.skipped.at(index).index);
            EXPECT_EQ(direct->skipped.at(index).reason, general.skipped.at(index).reason);
        }
    }
}

// A bad record inside a proper list is skipped, but a text that is not a list of objects is
// declined as a whole, even when it begins with a good record.
TEST(MediaIndexText, DeclinesWhatIsNotAListOfObjects)
{
    const QByteArray record = R"({"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"2025-03-04T09:15:27Z","path":"/m/a.png"})";
    // The truncated text is cut after 40 bytes, inside the second record's id. The literals with
    // bad UTF-8 are split because \x escapes have no effect in a raw string: 0xC3 needs a
    // continuation byte and 0x28 is none, and 0xFF never occurs in UTF-8. 1e999 is beyond the
    // range of a double.
    const struct {
        const char* label;
        QByteArray json;
    } cases[] = {
        {"empty file", ""},
        {"an object", record},
        {"an entry that is not an object", "[" + record + ",1]"},
        {"truncated", "[" + record + "," + record.left(40)},
        {"a trailing comma", "[" + record + ",]"},
        {"text after the list", "[" + record + "] x"},
        {"bad UTF-8 in a known field", R"([{"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"2025-03-04T09:15:27Z","path":"/m/)"
                                          "\xC3\x28" R"(.png"}])"},
        {"bad UTF-8 in an unknown key", R"([{"x)" "\xFF" R"(":1,"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01"}])"},
        {"a leading zero", R"([{"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"2025-03-04T09:15:27Z","path":"/m/a.png","seconds":01}])"},
        {"a number out of range", R"([{"id":"1B4E28BA-2E11-4D21-A0F1-3C2B1A5D9E01","date":"2025-03-04T09:15:27Z","path":"/m/a.png","seconds":1e999}])"},
        {"deep nesting", "[{\"x\":" + QByteArray(2000, '[') + QByteArray(2000, ']') + "}]"},
    };
    for (const auto& [label, text] : cases) {
        SCOPED_TRACE(label);
        // The result has to be empty, not an index of the records read before the fault, or a
        // caller could take a part of the list for all of it.
        EXPECT_FALSE(corvane::MediaIndex::decode(text).has_value());
    }
}

using MediaIndex = LibraryFixture;

// The alias above makes the fixture the owner of this suite's name. It also hides the index type
// of the same name inside this namespace, which is why the tests before it write
// corvane::MediaIndex in full.
TEST_F(MediaIndex, OneBadRecordAmongAHundredKeepsTheRestAndTheOriginal)
{
    QJsonArray array;
    // A hundred records, of which number 41 loses its path and with it the right to be read.
    for (int index = 0; index < 100; ++index) {
        QJsonObject record{{u"id"_s, json::newIdentifier()}, {u"date"_s, u"2025-03-04T09:15:27Z"_s},
                           {u"path"_s, u"/m/%1.png"_s.arg(index)}};
        if (index == 41)
            record.remove(u"path"_s);
        array.append(record);
    }
    const QByteArray original = QJsonDocument(array).toJson(QJsonDocument::Compact);
    // Written before the library is opened, so that opening it reads this text.
    ASSERT_TRUE(writeFileAtomically(MediaPaths::indexPath(MediaKind::Screenshot), original).ok());

    auto library = open(MediaKind::Screenshot);
    ASSERT_EQ(library->records().size(), 99);
    // The records keep their order and close the gap: positions 0 to 40 hold their own numbers,
    // and position 41 now holds 42.png.
    EXPECT_EQ(library->records().at(41).path, u"/m/42.png"_s);

    const std::optional<MediaRecord> added = library->add(makeFile(u"Shots/new.png"_s), false);
    ASSERT_TRUE(added);
    const QByteArray saved = indexBytes(*library);
    // 99 readable records and the new one. The bad record is no longer in the saved index, so the
    // copy set aside is where it survives.
    EXPECT_EQ(QJsonDocument::fromJson(saved).array().size(), 100);
    EXPECT_FALSE(saved.contains('\n'));  // compact
    const QStringList aside = QDir(AppPaths::dataFolder()).entryList({u"screenshots.json.unreadable-*"_s});
    // One copy must exist after both opening and saving, and it has to match the original byte for
    // byte, the unreadable record included.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(AppPaths::dataFolder() + u'/' + aside.first()).value(), original);
}

// Saves through one library and reads through others, so the values compared have passed through
// the file and not just through memory.
TEST_F(MediaIndex, ReloadsEqualWithWholeSeconds)
{
    // Declared outside the block because the library inside it is destroyed at the closing brace,
    // before the index is opened again.
    QString id;
    {
        auto library = open(MediaKind::Recording);
        const std::optional<MediaRecord> added = library->add(makeFile(u"Rec/Recording 1.mp4"_s), false);
        ASSERT_TRUE(added);
        id = added->id;
        library->edit(id, u"Talk"_s, u"About things"_s);
        EXPECT_EQ(library->records().first().date.time(), QTime(9, 15, 27));
    }
    // Two libraries read the same file independently. Equal lists show that reading gives the same
    // result each time, with nothing made up along the way.
    auto first = open(MediaKind::Recording);
    auto second = open(MediaKind::Recording);
    ASSERT_EQ(first->records().size(), 1);
    EXPECT_EQ(first->records(), second->records());
    EXPECT_EQ(first->records().first().title, u"Talk"_s);
    EXPECT_EQ(first->records().first().date, QDateTime(QDate(2026, 3, 4), QTime(9, 15, 27), Qt::UTC));
    // Looks at the bytes on disk, since a fraction of a second or another way of writing UTC could
    // be evened out by reading and would not show in the records.
    EXPECT_TRUE(indexBytes(*first).contains("\"date\":\"2026-03-04T09:15:27Z\""));
}

}  // namespace
}  // namespace corvane::test
