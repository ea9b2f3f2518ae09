/*
 * Compares the two ways a note becomes JSON: encodedFile(), and toJson() passed through the
 * general encoder. Records with the values hardest to write alike go through both, the bytes must
 * match, and the result is then decoded and compared with the record's normalized form.
 */
#include "foundation/Json.h"
#include "notetaker/MeetingStore.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using Record = MeetingStore::Record;

// "note.json" is written straight from the record; its bytes must be what the general encoder makes
// of toJson(), which the other clients of the account read and write.
TEST(MeetingRecordFile, TheDirectFileIsTheEncodedRecordByteForByte)
{
    // The 640 milliseconds are there to be lost: the file keeps whole seconds.
    const QDateTime start = QDateTime(QDate(2026, 3, 4), QTime(17, 5, 9, 640), Qt::UTC);
    Record minimal;
    minimal.id = u"2026-03-04-170509"_s;
    minimal.title = u"New note"_s;
    minimal.startedAt = start;

    Record full = minimal;
    full.service = u"Google Meet"_s;
    full.app = u"Chromium"_s;
    full.endedAt = start.addSecs(3725);
    full.duration = 3724.875;
    full.notes = u"line one\nline \"two\"\t\\ tab\u0001 — ünïcödé 🎤"_s;
    // The starts cover a very small number, a very large one and NaN, which JSON cannot express;
    // the texts cover quotes and a line break.
    full.transcript = QList<TranscriptSegment>{
        TranscriptSegment::make(Speaker::You, 0, u"hello"_s),
        TranscriptSegment::make(Speaker::Others, 2.5, u"said \"hi\"\n"_s),
        TranscriptSegment::make(Speaker::You, 1e-7, u"tiny"_s),
        TranscriptSegment::make(Speaker::Others, 123456789.125, u"late"_s),
        TranscriptSegment::make(Speaker::You, std::numeric_limits<double>::quiet_NaN(), u"no start"_s),
    };
    full.summary = u"## Resumo\n- item"_s;
    full.summarizedAt = start.addDays(1);

    Record empty = minimal;
    empty.transcript = QList<TranscriptSegment>{};
    empty.duration = std::numeric_limits<double>::infinity();

    // Lines far longer than the room made for them at the start.
    Record longLines = minimal;
    longLines.transcript = QList<TranscriptSegment>{
        TranscriptSegment::make(Speaker::You, 4, QString(3000, u'a')),
        TranscriptSegment::make(Speaker::Others, 9.75, QString(2000, u'é') + u"\"fim\""_s),
    };

    Record undated = minimal;
    undated.startedAt = QDateTime();
    undated.duration = -0.5;

    const struct {
        const char* name;
        Record record;
    } cases[] = {{"minimal", minimal},        {"every field", full},  {"empty transcript", empty},
                 {"long lines", longLines}, {"undated", undated}};
    for (const auto& [name, record] : cases) {
        SCOPED_TRACE(name);
        const QByteArray direct = record.encodedFile();
        EXPECT_EQ(direct, json::encode(record.toJson(), json::Format::Pretty));
        const std::optional<Record> read = Record::decode(direct);
        // A record without a valid start is compared by its bytes alone; nothing is asked of
        // reading it back.
        if (record.startedAt.isValid()) {
            ASSERT_TRUE(read);
            // Compared with normalized() because milliseconds and non-finite numbers do not
            // survive the file. NaN is not even equal to itself, so the plain record could not
            // match.
            EXPECT_EQ(*read, record.normalized());
        }
    }
}

}  // namespace
}  // namespace corvane
