#include "StoreFixture.h"

#include "foundation/Json.h"
#include "foundation/Log.h"
#include "stores/DictationStore.h"
#include "stores/IdeaStore.h"
#include "stores/RecordFileWriter.h"
#include "stores/TaskStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <limits>
#include <future>
#include <mutex>

#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

const QString fileFirstId = u"0F8E2C4A-6B1D-4E7F-9A3C-5D2B1E8F7A60"_s;
const QString fileSecondId = u"7C1D9E52-3A4B-4C6D-8E9F-0A1B2C3D4E5F"_s;
const QString fileThirdId = u"A1B2C3D4-E5F6-4789-8ABC-DEF012345678"_s;

QByteArray dictationJson(const QString& id, const QString& text)
{
    return json::encode(QJsonObject{{u"id"_s, id},
                                    {u"date"_s, u"2026-01-01T08:00:00Z"_s},
                                    {u"text"_s, text},
                                    {u"asr"_s, u"whisperTurbo"_s},
                                    {u"formatter"_s, u"off"_s},
                                    {u"seconds"_s, 1}},
                        json::Format::Compact);
}

class StoreFileTest : public StoreFixture {
protected:
    StoreFileTest()
    {
        Log::setSink([this](Log::Level, const QString& line) {
            const std::lock_guard lock(m_logMutex);  // the writer thread logs too
            m_logs << line;
        });
    }
    ~StoreFileTest() override { Log::setSink({}); }

    [[nodiscard]] QString listPath() const { return folder(u"Dictations"_s) + u"/dictations.json"_s; }
    std::unique_ptr<DictationStore> open() { return makeStore<DictationStore>(u"Dictations"_s); }

    static DictationRecord dictation(const QString& id, const QString& text = u"hello"_s)
    {
        return DictationRecord{.id = id,
                               .date = at("2026-01-01T08:00:00Z"),
                               .text = text,
                               .asr = u"whisperTurbo"_s,
                               .formatter = u"off"_s,
                               .seconds = 1,
                               .app = std::nullopt,
                               .latencyMs = std::nullopt};
    }

    [[nodiscard]] QStringList logs()
    {
        const std::lock_guard lock(m_logMutex);
        return m_logs;
    }

private:
    std::mutex m_logMutex;
    QStringList m_logs;
};

// The writer thread takes the lists in turn; lists handed over while it is busy are not all written:
// the newest replaces any that waits.
TEST(RecordFileWriter, AListWaitingBehindARunningWriteIsReplacedByTheNewest)
{
    QTemporaryDir root;
    const QString path = root.filePath(u"list.json"_s);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::mutex gate;
    std::unique_lock hold(gate);
    std::promise<void> firstStarted;
    std::vector<int> encoded;  // written by the writer thread only, read after waitUntilWritten
    {
        RecordFileWriter writer(path);
        writer.write([&] {
            firstStarted.set_value();
            const std::lock_guard wait(gate);  // holds the writer until the test lets go
            encoded.push_back(1);
            return RecordFileWriter::join({"  1"});
        }, now);
        firstStarted.get_future().wait();
        writer.write([&] { encoded.push_back(2); return RecordFileWriter::join({"  2"}); }, now);
        writer.write([&] { encoded.push_back(3); return RecordFileWriter::join({"  3", "  4"}); }, now);
        hold.unlock();
        writer.waitUntilWritten();
        EXPECT_EQ(encoded, (std::vector<int>{1, 3}));
        EXPECT_EQ(readFile(path).value(), QByteArray("[\n  3,\n  4\n]"));

        writer.write([&] { encoded.push_back(5); return RecordFileWriter::join({}); }, now);
    }  // the destructor writes what still waits before the thread stops
    EXPECT_EQ(encoded, (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(readFile(path).value(), QByteArray("[]"));
}

// Changes come faster than the disk takes them, from three stores at once: each file ends as its
// store's list, and an edited record is encoded afresh while the others keep their entries.
TEST_F(StoreFileTest, ManyQuickChangesEndAsTheLastListOfEachStore)
{
    const auto dictations = open();
    const auto ideas = makeStore<IdeaStore>(u"Ideas"_s);
    const auto tasks = makeStore<TaskStore>(u"Tasks"_s);
    for (int round = 0; round < 60; ++round) {
        dictations->add(dictation(json::newIdentifier(), u"d%1"_s.arg(round)), samples(4));
        ideas->addWritten();
        tasks->addWritten(u"t%1"_s.arg(round), {}, TaskStatus::Doing);
        dictations->edit(dictations->records().last().id, u"edited %1"_s.arg(round));
        tasks->move({tasks->records().last().id}, TaskStatus::Backlog, std::nullopt, round % 2 == 0);
    }
    ideas->edit(ideas->records().first().id, u"late title"_s, std::nullopt);
    ideas->flush();
    dictations->waitUntilWritten();
    tasks->waitUntilWritten();

    EXPECT_EQ(open()->records(), dictations->records());
    EXPECT_EQ(makeStore<IdeaStore>(u"Ideas"_s)->records(), ideas->records());
    EXPECT_EQ(makeStore<TaskStore>(u"Tasks"_s)->records(), tasks->records());
    EXPECT_EQ(dictations->records().last().text, u"edited 59"_s);
    EXPECT_EQ(ideas->records().first().title, u"late title"_s);
}

// The application quits in an orderly way (its event loop ends): an edit still waiting for its
// delayed save is written and reported, without anyone calling the store.
TEST_F(StoreFileTest, AnEditWaitingForItsDelayedSaveIsWrittenWhenTheApplicationQuits)
{
    const auto store = makeStore<IdeaStore>(u"Ideas"_s);
    const QString id = store->addWritten().id;
    store->waitUntilWritten();
    sync.reports.clear();
    store->edit(id, u"typed just before quitting"_s, std::nullopt);
    ASSERT_TRUE(store->hasPendingSave());

    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();

    EXPECT_FALSE(store->hasPendingSave());
    EXPECT_EQ(sync.reportedIds(SyncKind::Idea), QStringList{id});
    // Read at once: the quit waited for the writer.
    EXPECT_TRUE(contents(folder(u"Ideas"_s) + u"/ideas.json"_s).contains("typed just before quitting"));
}

// A clip is replaced whole (a new file renamed into place), never rewritten in place, so a reader
// that holds the old file never sees half of the new one.
TEST_F(StoreFileTest, ClipsAreWrittenToANewFileAndRenamedIntoPlace)
{
    const auto store = open();
    const QString clip = store->clipPath(fileFirstId);
    const QString witness = root.filePath(u"witness.wav"_s);
    write(clip, "old clip");
    ASSERT_EQ(::link(QFile::encodeName(clip).constData(), QFile::encodeName(witness).constData()), 0);

    store->add(dictation(fileFirstId), samples(64));
    store->waitUntilWritten();

    EXPECT_EQ(contents(witness), QByteArray("old clip")) << "the old file was not written into";
    EXPECT_EQ(contents(clip).size(), 44 + 64);
    EXPECT_EQ(contents(clip).mid(44), samples(64));
    EXPECT_EQ(QDir(folder(u"Dictations"_s)).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "the clip and the list, no temporary file left";
}

// While the unreadable original cannot be copied aside (here: the copy would exceed the largest
// file this process may write), the list file is not replaced; once the copy works, it is.
TEST_F(StoreFileTest, NothingIsWrittenWhileTheUnreadableOriginalCannotBeCopiedAside)
{
    QByteArray original = "[{\"id\":\"" + fileFirstId.toLatin1() + "\",\"text\":\"";
    original += QByteArray(256 * 1024, 'x');  // truncated: no end of string, record or list
    write(listPath(), original);
    const auto store = open();
    ASSERT_TRUE(store->records().isEmpty());

    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);  // a too-large write fails instead
    rlimit limited = previous;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    store->add(dictation(fileSecondId), samples(8));
    store->waitUntilWritten();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousSignal);

    EXPECT_EQ(contents(listPath()), original);
    EXPECT_TRUE(QDir(folder(u"Dictations"_s)).entryList({u"dictations.json.unreadable-*"_s}, QDir::Files).isEmpty());
    EXPECT_TRUE(logs().filter(u"a lista não foi gravada"_s).size() == 1) << logs().join('\n').toStdString();

    store->edit(fileSecondId, u"now it can"_s);
    store->waitUntilWritten();
    const QStringList aside =
        QDir(folder(u"Dictations"_s)).entryList({u"dictations.json.unreadable-*"_s}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(contents(folder(u"Dictations"_s) + u'/' + aside.first()), original);
    EXPECT_EQ(open()->records(), store->records());
}

// An id that the list file held in a record this store could not read is the user's record still
// (it is kept aside): the engine must not push its deletion, so it answers busy, now and at later
// starts. Ids it never held, and records deleted here, answer missing.
TEST_F(StoreFileTest, IdsOfRecordsThatCouldNotBeReadAnswerBusyNeverMissing)
{
    const QByteArray good = dictationJson(fileFirstId, u"good"_s);
    const QByteArray rejectedNumber = QByteArray(good).replace("\"seconds\":1", "\"seconds\":1e999");
    const QByteArray bad = dictationJson(fileSecondId, u"bad"_s).replace("\"seconds\":1", "\"seconds\":\"one\"");
    const QByteArray other = dictationJson(fileThirdId, u"other"_s);
    const struct {
        const char* name;
        QByteArray file;
        QStringList loaded;
        QStringList busy;
    } cases[] = {
        {"one record of the list is bad", "[" + good + "," + bad + "]", {fileFirstId}, {fileSecondId}},
        {"the file is truncated", ("[" + good + "," + other).chopped(10), {}, {fileFirstId, fileThirdId}},
        {"the file is not UTF-8", "[" + good + ",\xff\xfe" + other + "]", {}, {fileFirstId, fileThirdId}},
        {"a number Qt rejects", "[" + rejectedNumber + "]", {}, {fileFirstId}},
    };
    const QString neverHeld = u"11111111-2222-4333-8444-555555555555"_s;
    for (const auto& [name, file, loaded, busy] : cases) {
        SCOPED_TRACE(name);
        QDir(folder(u"Dictations"_s)).removeRecursively();
        write(listPath(), file);
        {
            const auto store = open();
            EXPECT_EQ(store->syncIDs(), loaded);
            for (const QString& id : busy)
                EXPECT_EQ(store->syncLocal(id).state, SyncLocal::State::Busy) << id.toStdString();
            EXPECT_EQ(store->syncLocal(neverHeld).state, SyncLocal::State::Missing);
            store->add(dictation(neverHeld), samples(4));  // the first save keeps the original aside
            store->deleteRecords({neverHeld});
            EXPECT_EQ(store->syncLocal(neverHeld).state, SyncLocal::State::Missing);
            store->waitUntilWritten();
        }
        // The next start reads a clean list; the records that could not be read are still aside.
        const auto reopened = open();
        EXPECT_EQ(reopened->syncIDs(), loaded);
        for (const QString& id : busy)
            EXPECT_EQ(reopened->syncLocal(id).state, SyncLocal::State::Busy) << "after a restart " << id.toStdString();
        EXPECT_EQ(reopened->syncLocal(neverHeld).state, SyncLocal::State::Missing);
    }
}

// A list file that cannot be read at all names no ids: every id the store does not hold may be the
// user's, except those it deleted itself.
TEST_F(StoreFileTest, AListFileThatCannotBeReadMakesUnknownIdsBusy)
{
    ASSERT_TRUE(QDir().mkpath(listPath()));  // a folder where the file should be
    const auto store = open();
    EXPECT_TRUE(store->records().isEmpty());
    EXPECT_EQ(store->syncLocal(fileSecondId).state, SyncLocal::State::Busy);

    store->add(dictation(fileFirstId), samples(4));
    EXPECT_EQ(store->syncLocal(fileFirstId).state, SyncLocal::State::Record);
    store->deleteRecords({fileFirstId});
    EXPECT_EQ(store->syncLocal(fileFirstId).state, SyncLocal::State::Missing);
    EXPECT_EQ(store->syncLocal(fileSecondId).state, SyncLocal::State::Busy);
}

// A pulled row with a number too large to be finite (or that is no JSON object at all) changes
// nothing, and the row is logged by its kind and id (not its content).
TEST_F(StoreFileTest, APulledRowWithANonFiniteNumberIsRefusedAndLogged)
{
    const auto tasks = makeStore<TaskStore>(u"Tasks"_s);
    tasks->addWritten(u"local"_s, {}, TaskStatus::Backlog);
    const QString id = tasks->records().first().id;
    QJsonObject newer = tasks->records().first().toJson().value();
    newer.insert(u"updatedAt"_s, u"2030-01-01T00:00:00Z"_s);  // would replace the local task if it were read
    newer.insert(u"seconds"_s, 2);
    const QByteArray row = json::encode(newer, json::Format::Compact);
    ASSERT_TRUE(row.contains("\"rank\":1,") && row.contains("\"seconds\":2,"));
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"a rank beyond the largest double", QByteArray(row).replace("\"rank\":1,", "\"rank\":1e999,")},
        {"a negative rank beyond it", QByteArray(row).replace("\"rank\":1,", "\"rank\":-1e999,")},
        {"a length beyond it", QByteArray(row).replace("\"seconds\":2,", "\"seconds\":2e308,")},
        {"no JSON object", "[1,2"},
    };
    const QList<TaskRecord> before = tasks->records();
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        const qsizetype logged = logs().size();
        tasks->applyRemote(id, data);
        EXPECT_EQ(tasks->records(), before);
        const QStringList lines = logs().mid(logged);
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.first().contains(u"recusado"_s));
        EXPECT_TRUE(lines.first().contains(u"task/"_s + id));
    }
    tasks->applyRemote(id, row);
    EXPECT_EQ(tasks->records().first().seconds, 2.0) << "the same row with finite numbers is taken";
}

// A length that is no number no longer makes the record impossible to save: the record is kept
// (with length 0) and every other change is saved as before.
TEST_F(StoreFileTest, ALengthThatIsNoNumberNeverStopsTheSave)
{
    const auto store = open();
    DictationRecord broken = dictation(fileFirstId, u"kept"_s);
    broken.seconds = std::numeric_limits<double>::quiet_NaN();
    broken.latencyMs = std::numeric_limits<double>::infinity();
    store->add(broken, samples(4));
    store->add(dictation(fileSecondId, u"after"_s), samples(4));
    store->edit(fileFirstId, u"kept and edited"_s);
    store->waitUntilWritten();

    const auto reread = open();
    ASSERT_EQ(reread->syncIDs(), (QStringList{fileSecondId, fileFirstId}));
    EXPECT_EQ(reread->records().last().text, u"kept and edited"_s);
    EXPECT_EQ(reread->records().last().seconds, 0.0);
    EXPECT_FALSE(reread->records().last().latencyMs.has_value());
    EXPECT_EQ(store->syncLocal(fileFirstId).state, SyncLocal::State::Record);
}

}  // namespace
}  // namespace corvane::test
