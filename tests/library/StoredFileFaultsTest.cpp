// The stored files of the data folder against what may be found in a file's place: a damaged file, a
// link to a file outside the data folder, a FIFO, a link to a FIFO and a folder. Each store saves over it;
// nothing outside the data folder changes, what was there is kept beside the new file (but a damaged file
// of a cache, which is made again), and each case is logged. The same holds for the files written as they
// go (the invocation trace, a track, the entry that starts the application at login, a file fetched back
// from the account), and a note folder that is a link leads nowhere; a file in a note folder's place is
// moved aside for the folder.

#include "LibraryFixture.h"

#include "app/AppPresence.h"
#include "audio/WavFile.h"
#include "backend/R2Media.h"
#include "backend/Sync.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "invocation/TraceStore.h"
#include "library/MediaPaths.h"
#include "notetaker/MeetingStore.h"
#include "support/Async.h"
#include "support/ScriptedServer.h"
#include "sync/FakeSyncRemote.h"

#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Plants something unexpected where a file or folder is about to be written, runs the real writing
// code, and then looks at the disk and the log. A case starts from an emptied root, asks its table
// row for the path, plants the fault and, in the two tests over the Fault values, takes a snapshot
// of the outside folder before the write to compare with one after it. What was moved away is
// looked for beside the path under a name with ".unreadable-" in it. The fixture's log list and
// library are shared by the cases of a test, so they are cleared between cases.
enum class Fault { Damaged, LinkToOutside, Fifo, LinkToFifo, Folder };

const char* faultName(Fault fault)
{
    switch (fault) {
    case Fault::Damaged: return "a damaged file";
    case Fault::LinkToOutside: return "a link to a file outside";
    case Fault::Fifo: return "a FIFO";
    case Fault::LinkToFifo: return "a link to a FIFO";
    case Fault::Folder: return "a folder";
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point at
    // a fault added without a name. This return covers the way past the switch.
    return "";
}

// Serves both as the record's id and as the name of the note's folder under Meetings, and spells
// the same date and time that endedNote() gives as the start. Change them together.
const QString noteId = u"2026-03-04-091500"_s;

// The times are fixed, so two calls with the same title encode to the same bytes. The
// linked-folder test depends on that when it compares the file outside with a freshly encoded
// note.
MeetingStore::Record endedNote(const QString& title)
{
    MeetingStore::Record note;
    note.id = noteId;
    note.title = title;
    note.startedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 15), Qt::UTC);
    // 09:15:00 plus 600 seconds ends the note at 09:25:00, in step with the duration set below.
    note.endedAt = note.startedAt.addSecs(600);
    note.duration = 600;
    return note;
}

// Public: the table's functions reach the fixture through a reference.
class StoredFileFaults : public LibraryFixture {
public:
    using LibraryFixture::clock;
    using LibraryFixture::defaults;
    using LibraryFixture::makeFile;
    using LibraryFixture::open;
    using LibraryFixture::sync;
    using WithTemporaryRoot::root;

    StoredFileFaults()
    {
        // The sink holds a pointer to this fixture, so it must not outlive it; the destructor
        // takes it away.
        Log::setSink([this](Log::Level, const QString& line) { logs << line; });
    }
    // The body runs before the members are destroyed. A line logged later, say while the base
    // fixture is torn down, would otherwise be appended to a list that no longer exists.
    ~StoredFileFaults() override { Log::setSink({}); }

    // One stored file: where it lives, what a good one holds and what makes the store write it again.
    struct Store {
        const char* name;
        // May do more than name a place: the thumbnail's row opens a library and adds a picture to
        // learn its path. Call it once per case, after the root is emptied and before the fault is
        // placed.
        std::function<QString(StoredFileFaults&)> path;
        std::function<QByteArray()> good;
        // The disk is examined soon after this returns, so a row has to wait here for any work it
        // leaves running in the background.
        std::function<void(StoredFileFaults&)> save;
        // A cache: a damaged file of it is made again from what it was made of, and not kept.
        bool remadeWhenDamaged = false;
    };

    // A sibling of the data folder under the same temporary root, so emptying the root clears it
    // too.
    [[nodiscard]] QString outside() const { return root.path() + u"/outside"_s; }

    // Puts the fault at path; what it leaves outside the data folder is checked afterwards.
    void place(Fault fault, const QString& path, const QByteArray& good)
    {
        // symlink() and mkfifo() do not create missing parent folders, so both the folder of the
        // path and the outside folder must be there first.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(QDir().mkpath(outside()));
        switch (fault) {
        case Fault::Damaged:
            // Cut by one byte, as a crash or a full disk leaves a file.
            ASSERT_TRUE(writeFileAtomically(path, good.chopped(1)).ok());
            break;
        case Fault::LinkToOutside:
            // The target holds good content on purpose: a store that followed the link would find
            // nothing wrong with it and might write through it, and the comparison of the outside
            // folder would then show the change.
            ASSERT_TRUE(writeFileAtomically(outside() + u"/file"_s, good).ok());
            ASSERT_EQ(::symlink(QFile::encodeName(outside() + u"/file"_s).constData(), QFile::encodeName(path).constData()), 0);
            break;
        case Fault::Fifo:
            // Opening a FIFO for reading in the ordinary way waits until somebody opens it for
            // writing. Nobody does here, so code that opens the path without looking at its type
            // first would hang instead of failing.
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
        case Fault::LinkToFifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(outside() + u"/fifo"_s).constData(), 0600), 0);
            // lstat() on this path reports a link while stat() reports a FIFO, so a check that
            // looks for just one of the two types can miss this case.
            ASSERT_EQ(::symlink(QFile::encodeName(outside() + u"/fifo"_s).constData(), QFile::encodeName(path).constData()), 0);
            break;
        case Fault::Folder:
            ASSERT_TRUE(QDir().mkpath(path));
            // The file makes the folder non-empty, so a plain rmdir() cannot clear it away, and
            // expectKept() reads it back to show that the folder was moved with its contents.
            ASSERT_TRUE(writeFileAtomically(path + u"/inside"_s, "kept").ok());
            break;
        }
    }

    // What is outside the data folder, as paths and bytes, folders included (a FIFO, a link and a folder
    // by their types alone).
    [[nodiscard]] QMap<QString, QByteArray> outsideContents(const QString& relative = {}) const
    {
        QMap<QString, QByteArray> contents;
        const QString folder = relative.isEmpty() ? outside() : outside() + u'/' + relative;
        // QDir::System is what makes Qt list FIFOs on Unix; without it the planted FIFO would be
        // absent from both snapshots and its loss would go unnoticed.
        for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QString name = relative.isEmpty() ? entry.fileName() : relative + u'/' + entry.fileName();
            struct stat info {};
            ::lstat(QFile::encodeName(entry.filePath()).constData(), &info);
            // lstat() describes the entry itself, so a link to a folder is recorded by its target
            // and not walked into. The walk therefore stays inside the outside folder and cannot
            // loop.
            if (S_ISLNK(info.st_mode)) {
                contents.insert(name, "<link to " + QFile::encodeName(entry.symLinkTarget()) + '>');
            } else if (S_ISDIR(info.st_mode)) {
                contents.insert(name, "<folder>");
                // The recursion passes the path relative to the outside folder, so a file in
                // note/keep comes back under the key note/keep/other.txt and merges into one flat
                // map.
                contents.insert(outsideContents(name));
            } else {
                // A FIFO is recorded by a marker because reading it would block.
                contents.insert(name, S_ISFIFO(info.st_mode) ? QByteArray("<fifo>") : readFile(entry.filePath()).value());
            }
        }
        return contents;
    }

    // What stood at the path, as it was kept beside it.
    void expectKept(Fault fault, const QString& kept, const QByteArray& good) const
    {
        struct stat info {};
        // Asks about the kept entry without following it: stat() on a kept link would describe the
        // target instead.
        ASSERT_EQ(::lstat(QFile::encodeName(kept).constData(), &info), 0) << kept.toStdString();
        // Damaged is the one case that looks at the good bytes, so a caller that never plants a
        // damaged file may pass an empty array. For a link to a file the target path is enough
        // here, as the target's bytes are covered by the outside snapshot.
        switch (fault) {
        case Fault::Damaged: EXPECT_EQ(readFile(kept).value(), good.chopped(1)); break;
        case Fault::LinkToOutside: EXPECT_EQ(QFileInfo(kept).symLinkTarget(), outside() + u"/file"_s); break;
        case Fault::Fifo: EXPECT_TRUE(S_ISFIFO(info.st_mode)); break;
        case Fault::LinkToFifo: EXPECT_EQ(QFileInfo(kept).symLinkTarget(), outside() + u"/fifo"_s); break;
        case Fault::Folder: EXPECT_EQ(readFile(kept + u"/inside"_s).value(), "kept"); break;
        }
    }

    // A fresh data folder for each case.
    void startAfresh()
    {
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
        library.reset();
        // A row's path can be the same string for one fault after another, so a line left from the
        // previous case would satisfy the check that this case was logged.
        logs.clear();
    }

    QStringList logs;
    // Lets a row's path function hand an open library to its save function, as the thumbnail's row
    // does. It is empty for rows that use no library.
    std::unique_ptr<MediaLibrary> library;
    FakeSyncRemote remote;
};

TEST_F(StoredFileFaults, EachStoreKeepsWhatStoodInItsFilesPlaceAndTouchesNothingOutside)
{
    const QList<Store> stores{
        {"settings",
         [](StoredFileFaults& test) { return test.root.path() + u"/data/defaults.json"_s; },
         [] { return QByteArray(R"({"language" : {"string" : "de"}, "volume" : {"integer" : 7}})"); },
         [](StoredFileFaults& test) {
             Defaults settings(test.root.path() + u"/data/defaults.json"_s);
             // The key is not among the good settings, so this is a real change even for a store
             // that managed to read them through the link.
             settings.set(u"added"_s, true);
         }},
        {"a note",
         [](StoredFileFaults& test) { return test.root.path() + u"/data/Meetings/"_s + noteId + u"/note.json"_s; },
         [] { return endedNote(u"Planning"_s).encodedFile(); },
         [](StoredFileFaults& test) {
             MeetingStore::Services services{test.sync, test.defaults, nullptr, nullptr, {}, {}, {}};
             MeetingStore store(services, test.root.path() + u"/data/Meetings"_s);
             // The fault stands at note.json inside an ordinary note folder; faults in the place
             // of the folder itself have their own tests below. The new title differs from the one
             // in the good file, so there is something to write.
             store.applyRemote(noteId, json::encode(endedNote(u"Planning, renamed"_s).toJson(), json::Format::Compact));
         }},
        {"a media index",
         [](StoredFileFaults&) { return MediaPaths::indexPath(MediaKind::Screenshot); },
         [] {
             return QByteArray(R"([{"date" : "2025-03-04T09:15:27Z", "id" : "6F9619FF-8B86-D011-B42D-00C04FC964FF", )"
                               R"("path" : "/m/kept.png"}])");
         },
         [](StoredFileFaults& test) {
             // Opened after the fault is in place, so the library already meets it when it loads
             // its index.
             test.library = test.open(MediaKind::Screenshot);
             ASSERT_TRUE(test.library->add(test.makeFile(u"Shots/new.png"_s), false));
             test.library->waitUntilWritten();
         }},
        {"a thumbnail",
         [](StoredFileFaults& test) {
             // The thumbnail's path depends on a record, so a real picture is added first. Its
             // thumbnail must not exist yet when the fault is placed, because symlink() and
             // mkfifo() fail on a name that is taken.
             test.library = test.open(MediaKind::Screenshot);
             QImage picture(64, 48, QImage::Format_RGB32);
             picture.fill(Qt::darkGreen);
             const QString source = test.root.path() + u"/Shots/picture.png"_s;
             QDir().mkpath(test.root.path() + u"/Shots"_s);
             EXPECT_TRUE(picture.save(source));
             const std::optional<MediaRecord> added = test.library->add(source, false);
             EXPECT_TRUE(added);
             test.library->waitUntilWritten();
             // ASSERT_ cannot be used in a function that returns a value, so a failed add gives an
             // empty path, and the loop stops the test on that.
             return added ? MediaLibrary::thumbnailPath(*added) : QString();
         },
         [] { return QByteArray("\xff\xd8\xff\xe0 not the rest of a picture"); },
         [](StoredFileFaults& test) {
             const MediaRecord record = test.library->records().first();
             test.library->loadThumbnail(record);
             // Runs the event loop until loading ends, for at most 30 seconds. The list empties
             // whether or not the load succeeded, so the next line checks for the thumbnail
             // itself.
             EXPECT_TRUE(QTest::qWaitFor([&] { return test.library->loadingThumbnails().isEmpty(); }, 30000));
             EXPECT_TRUE(test.library->thumbnails().contains(record.id));
         },
         true},
        {"the sync state",
         [](StoredFileFaults& test) { return test.root.path() + u"/data/sync.json"_s; },
         [] { return QByteArray(R"({"outbox" : [], "uploaded" : {}})"); },
         [](StoredFileFaults& test) {
             Sync engine(test.remote, test.clock, test.root.path() + u"/data/sync.json"_s);
             engine.changed(SyncKind::Dictation, u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s);
         }},
    };
    for (const Store& store : stores) {
        // Five stores with five faults make 25 cases.
        for (const Fault fault : {Fault::Damaged, Fault::LinkToOutside, Fault::Fifo, Fault::LinkToFifo, Fault::Folder}) {
            SCOPED_TRACE(std::string(store.name) + " with " + faultName(fault));
            // A fresh data folder for each case.
            QDir(root.path()).removeRecursively();
            QDir().mkpath(root.path());
            library.reset();
            logs.clear();
            const QString path = store.path(*this);
            ASSERT_FALSE(path.isEmpty());
            const QByteArray good = store.good();
            place(fault, path, good);
            // Taken after the fault is placed, because placing it writes outside the data folder
            // as well.
            const QMap<QString, QByteArray> before = outsideContents();

            store.save(*this);
            // Closes the library before the disk is examined, so nothing it still does can fall
            // between the checks.
            library.reset();

            EXPECT_EQ(outsideContents(), before);
            struct stat info {};
            // stat() would follow a link still standing here and report the regular file outside,
            // and the check below would pass wrongly.
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode)) << "a regular file took the place";
            EXPECT_NE(readFile(path).value(), good.chopped(1));
            const QFileInfo file(path);
            const QStringList aside =
                file.absoluteDir().entryList({file.fileName() + u".unreadable-*"_s}, QDir::AllEntries | QDir::System);
            // Being a cache excuses a row for damage alone: a link, a FIFO or a folder in a
            // thumbnail's place must still be kept, and goes on to the checks below. The log must
            // name the path exactly once.
            if (fault == Fault::Damaged && store.remadeWhenDamaged) {
                EXPECT_TRUE(aside.isEmpty()) << "made again, not kept: " << aside.join(u", "_s).toStdString();
                EXPECT_EQ(std::count_if(logs.cbegin(), logs.cend(), [&](const QString& line) { return line.contains(path); }),
                          1)
                    << logs.join(u'\n').toStdString();
                continue;
            }
            // None would mean that what stood here was lost; two would mean that something was set
            // aside a second time.
            ASSERT_EQ(aside.size(), 1) << "kept beside the new file";
            const QString kept = file.absoluteDir().filePath(aside.first());
            expectKept(fault, kept, good);
            EXPECT_TRUE(std::any_of(logs.cbegin(), logs.cend(), [&](const QString& line) { return line.contains(path); }))
                << logs.join(u'\n').toStdString();
        }
    }
}

// The files written as things happen, rather than stores loaded and saved whole.
TEST_F(StoredFileFaults, EachFileWrittenAsItGoesSetsAsideWhatStandsInItsPlaceAndTouchesNothingOutside)
{
    struct Writer {
        const char* name;
        std::function<QString(StoredFileFaults&)> path;
        // The trace and login rows ignore the path, as the code they run finds its own. Those rows
        // therefore also check that it writes where the row says.
        std::function<void(StoredFileFaults&, const QString& path)> write;
        std::function<bool(const QByteArray&)> written;  // whether the new file holds what was meant
    };
    // Declared in order of use, so that the clock outlives the server and the network manager
    // outlives the media client.
    ManualClock serverClock;
    ScriptedServer server{serverClock};
    QNetworkAccessManager network;
    R2Media media(network, server.url(), u"publishable"_s, []() -> QCoro::Task<Result<QString>> { co_return u"token"_s; });
    const QByteArray fetched = "the bytes kept in the account";
    const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
    // Runs on an early return from a failed ASSERT_ too. A variable that was unset comes back set
    // but empty, which the XDG base directory specification treats alike.
    const auto restoreConfig = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", previousConfig); });
    const QList<Writer> writers{
        {"the invocation trace",
         [](StoredFileFaults& test) { return test.root.path() + u"/data/traces.jsonl"_s; },
         [](StoredFileFaults&, const QString&) {
             TraceStore traces;
             InvocationTrace trace(1000);
             trace.inputDevice = u"Built-in Microphone"_s;
             traces.append(trace);
         },
         [](const QByteArray& bytes) { return bytes.endsWith('\n') && bytes.contains("Built-in Microphone"); }},
        {"a new track",
         [](StoredFileFaults& test) { return test.root.path() + u"/data/Meetings/"_s + noteId + u"/mic.wav"_s; },
         [](StoredFileFaults&, const QString& path) {
             auto track = WavFile::create(path, AudioBuffer::SampleFormat::Int16, 1, 16000);
             ASSERT_TRUE(track.ok()) << track.error().detail.toStdString();
             // 160 samples of 2 bytes make the 320 bytes of sound that the check expects after the
             // header. The track is local to this function, so it is gone before the file is read
             // back.
             const std::array<qint16, 160> silence{};
             EXPECT_EQ(track.value()->write(silence.data(), static_cast<std::int64_t>(silence.size())), 0);
         },
         [](const QByteArray& bytes) { return bytes.startsWith("RIFF") && bytes.size() == WavFile::headerSize + 320; }},
        {"the start-at-login entry",
         [](StoredFileFaults& test) {
             // Must be set before the path is asked for and stay set during the write, so that the
             // entry lands under the temporary root and not in the user's own login folder.
             qputenv("XDG_CONFIG_HOME", QFile::encodeName(test.root.path() + u"/config"_s));
             return AppPresence::autostartPath();
         },
         [](StoredFileFaults&, const QString&) { EXPECT_EQ(AppPresence::setLaunchesAtLogin(true), std::nullopt); },
         [](const QByteArray& bytes) { return bytes.startsWith("[Desktop Entry]\n") && bytes.contains("\nExec="); }},
        {"a file fetched back from the account",
         [](StoredFileFaults& test) { return test.root.path() + u"/data/Cloud/Recordings/screen.mp4"_s; },
         [&](StoredFileFaults&, const QString& path) {
             // The download takes two requests: the first answer carries a URL that leads back to
             // this same server, and the second gives the bytes. Both are scripted again for each
             // fault.
             server.script("/functions/v1/media/get",
                           {200, R"({"url":")" + server.url().toString().toUtf8() + R"(/store/screen.mp4"})"});
             server.script("/store/screen.mp4", {200, fetched, "video/mp4"});
             const Result<Done> done = runToCompletion(media.download(SyncKind::Recording, u"R"_s, u"screen.mp4"_s, path));
             EXPECT_TRUE(done.ok()) << done.error().detail.toStdString();
         },
         [&](const QByteArray& bytes) { return bytes == fetched; }},
    };
    for (const Writer& writer : writers) {
        for (const Fault fault : {Fault::LinkToOutside, Fault::Fifo, Fault::LinkToFifo, Fault::Folder}) {
            SCOPED_TRACE(std::string(writer.name) + " with " + faultName(fault));
            startAfresh();
            const QString path = writer.path(*this);
            // With no damaged case here, these bytes matter just for the link to a file: a writer
            // that truncated or appended through the link would alter them.
            place(fault, path, "decoy outside the data folder");
            const QMap<QString, QByteArray> before = outsideContents();

            writer.write(*this, path);

            EXPECT_EQ(outsideContents(), before) << "nothing outside changed";
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode)) << "a regular file took the place";
            const Result<QByteArray> bytes = readFile(path);
            ASSERT_TRUE(bytes.ok()) << bytes.error().detail.toStdString();
            EXPECT_TRUE(writer.written(bytes.value())) << bytes.value().left(200).toStdString();
            const QFileInfo file(path);
            const QStringList aside =
                file.absoluteDir().entryList({file.fileName() + u".unreadable-*"_s}, QDir::AllEntries | QDir::System);
            ASSERT_EQ(aside.size(), 1) << "kept beside the new file";
            expectKept(fault, file.absoluteDir().filePath(aside.first()), {});
            EXPECT_TRUE(std::any_of(logs.cbegin(), logs.cend(), [&](const QString& line) { return line.contains(path); }))
                << logs.join(u'\n').toStdString();
        }
    }
}

// A note folder that is a link leads outside the notes root: it is not entered at all, so the note is
// neither listed nor written there, and nothing it leads to is changed or removed.
TEST_F(StoredFileFaults, ANoteFolderThatIsALinkIsNeitherListedNorWritten)
{
    const QString notes = root.path() + u"/data/Meetings"_s;
    const QString linkPath = notes + u'/' + noteId;
    const auto services = [this] { return MeetingStore::Services{sync, defaults, nullptr, nullptr, {}, {}, {}}; };
    // Called from inside the rows and not before them, because the last row first needs a real
    // folder at the same path. The linked folder holds a valid note with the expected id, so a
    // store that went through the link would list it as "Linked".
    const auto pointLinkOutside = [&] {
        ASSERT_TRUE(writeFileAtomically(outside() + u"/note/note.json"_s, endedNote(u"Linked"_s).encodedFile()).ok());
        // A second file, one folder deeper, would show a recursive delete that passed through the
        // link.
        ASSERT_TRUE(writeFileAtomically(outside() + u"/note/keep/other.txt"_s, "other").ok());
        ASSERT_TRUE(QDir().mkpath(notes));
        ASSERT_EQ(::symlink(QFile::encodeName(outside() + u"/note"_s).constData(), QFile::encodeName(linkPath).constData()), 0);
    };
    const struct {
        const char* name;
        // Acts on the store with the link in place; where the note then lives (empty: nowhere).
        std::function<QString(std::unique_ptr<MeetingStore>&)> act;
        const char* title;  // the note's title afterwards, where it lives
    } cases[] = {
        {"listed at start",
         [&](std::unique_ptr<MeetingStore>& store) {
             pointLinkOutside();
             store = std::make_unique<MeetingStore>(services(), notes);
             EXPECT_FALSE(store->record(noteId)) << "the linked note is not listed";
             EXPECT_TRUE(store->records().isEmpty());
             return QString();
         },
         nullptr},
        {"deleted by its id",
         [&](std::unique_ptr<MeetingStore>& store) {
             pointLinkOutside();
             store = std::make_unique<MeetingStore>(services(), notes);
             // The id is known to the caller though the store does not list it, so the delete must
             // not turn it into a path and follow the link.
             store->deleteNotes({noteId});
             return QString();
         },
         nullptr},
        {"pulled from the account by its id",
         [&](std::unique_ptr<MeetingStore>& store) {
             pointLinkOutside();
             store = std::make_unique<MeetingStore>(services(), notes);
             store->applyRemote(noteId, json::encode(endedNote(u"Pulled"_s).toJson(), json::Format::Compact));
             return linkPath;
         },
         "Pulled"},
        {"edited after its folder became a link",
         [&](std::unique_ptr<MeetingStore>& store) {
             EXPECT_TRUE(writeFileAtomically(linkPath + u"/note.json"_s, endedNote(u"Listed"_s).encodedFile()).ok());
             store = std::make_unique<MeetingStore>(services(), notes);
             EXPECT_TRUE(store->record(noteId));
             // The store listed the note while its folder was real and still holds the record, so
             // refusing links at start does not help here: the save itself has to notice that the
             // folder has changed.
             EXPECT_TRUE(QDir(linkPath).removeRecursively());
             pointLinkOutside();
             MeetingStore::Record edited = *store->record(noteId);
             edited.title = u"Edited"_s;
             store->save(edited);
             return linkPath;
         },
         "Edited"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        startAfresh();
        ASSERT_TRUE(QDir().mkpath(outside()));
        std::unique_ptr<MeetingStore> store;
        const QString lives = row.act(store);
        // Compared with a written-out map instead of an earlier snapshot, since the link and its
        // target are created inside the row.
        EXPECT_EQ(outsideContents(), (QMap<QString, QByteArray>{{u"note"_s, "<folder>"},
                                                                {u"note/note.json"_s, endedNote(u"Linked"_s).encodedFile()},
                                                                {u"note/keep"_s, "<folder>"},
                                                                {u"note/keep/other.txt"_s, "other"}}))
            << "nothing the link leads to is changed";
        if (lives.isEmpty()) {
            EXPECT_TRUE(QFileInfo(linkPath).isSymLink()) << "the link itself stays, unread";
            continue;
        }
        // Checked before the note is read, because reading note.json through a remaining link
        // would show the outside file.
        EXPECT_FALSE(QFileInfo(lives).isSymLink()) << "the note's folder is a folder of the notes root";
        const Result<QByteArray> written = readFile(lives + u"/note.json"_s);
        ASSERT_TRUE(written.ok()) << written.error().detail.toStdString();
        const Result<MeetingStore::Record> decoded = MeetingStore::Record::decodeFile(written.value());
        ASSERT_TRUE(decoded.ok());
        // Rows with a null title return an empty path and have left the loop by now.
        EXPECT_EQ(decoded.value().title, QString::fromUtf8(row.title));
        const QStringList aside = QDir(notes).entryList({noteId + u".unreadable-*"_s}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1) << "the link is kept beside the note's folder";
        EXPECT_EQ(QFileInfo(notes + u'/' + aside.first()).symLinkTarget(), outside() + u"/note"_s);
    }
}


// A regular file where a note's folder goes (put there by hand, or by another program) is moved aside
// once, unread: the folder is made and the note written there, every later save (one per keystroke)
// writes on without another copy, and the note is there after a restart. The ordinary case beside it:
// nothing in the way, nothing set aside.
class NoteFolderBlocked : public StoredFileFaults {};

TEST_F(NoteFolderBlocked, TheFileIsMovedAsideOnceAndTheNoteIsWrittenAndKept)
{
    const QString notes = root.path() + u"/data/Meetings"_s;
    const QString folder = notes + u'/' + noteId;
    const QByteArray blocking = "a file of the user's, in the note's place";
    const auto services = [this] { return MeetingStore::Services{sync, defaults, nullptr, nullptr, {}, {}, {}}; };
    const auto block = [&] { ASSERT_TRUE(writeFileAtomically(folder, blocking).ok()); };
    // Three edits of the title, as typed.
    const auto type = [](MeetingStore& store, MeetingStore::Record note) {
        // Three saves follow one another. In the first row applyRemote() writes before them, so
        // four writes must leave a single file set aside; in the second row it is three writes.
        for (const QString& title : {u"E"_s, u"Ed"_s, u"Edited"_s}) {
            note.title = title;
            store.save(note);
        }
    };
    const struct {
        const char* name;
        bool blocked;  // whether a file stands in the folder's place when the note is written
        std::function<void(std::unique_ptr<MeetingStore>&)> act;
    } cases[] = {
        {"pulled from the account, then edited", true,
         [&](std::unique_ptr<MeetingStore>& store) {
             block();
             store = std::make_unique<MeetingStore>(services(), notes);
             store->applyRemote(noteId, json::encode(endedNote(u"Pulled"_s).toJson(), json::Format::Compact));
             ASSERT_TRUE(store->record(noteId));
             EXPECT_EQ(store->record(noteId)->title, u"Pulled"_s);
             type(*store, *store->record(noteId));
         }},
        {"edited after its folder became a file", true,
         [&](std::unique_ptr<MeetingStore>& store) {
             ASSERT_TRUE(writeFileAtomically(folder + u"/note.json"_s, endedNote(u"Listed"_s).encodedFile()).ok());
             store = std::make_unique<MeetingStore>(services(), notes);
             ASSERT_TRUE(store->record(noteId));
             // Removed after the note is listed, so the store holds a record whose folder is now a
             // plain file.
             ASSERT_TRUE(QDir(folder).removeRecursively());
             block();
             type(*store, *store->record(noteId));
         }},
        {"pulled and edited with nothing in the way", false,
         [&](std::unique_ptr<MeetingStore>& store) {
             store = std::make_unique<MeetingStore>(services(), notes);
             store->applyRemote(noteId, json::encode(endedNote(u"Pulled"_s).toJson(), json::Format::Compact));
             ASSERT_TRUE(store->record(noteId));
             type(*store, *store->record(noteId));
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        startAfresh();
        {
            // The store lives in this inner block and is destroyed before the restart below, which
            // therefore has just the disk to go by.
            std::unique_ptr<MeetingStore> store;
            row.act(store);
            // An ASSERT_ that fails inside a row's lambda leaves that lambda alone, so the failure
            // is picked up here to end the test.
            if (HasFatalFailure())
                return;
        }
        // isDir() follows links, so a link to a folder would pass without the second condition.
        EXPECT_TRUE(QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink()) << "the note's folder is made";
        const QStringList aside = QDir(notes).entryList({noteId + u".unreadable-*"_s}, QDir::AllEntries | QDir::System);
        if (row.blocked) {
            ASSERT_EQ(aside.size(), 1) << "set aside once, not at every save: " << aside.join(u' ').toStdString();
            EXPECT_EQ(readFile(notes + u'/' + aside.first()).value(), blocking) << "the file is kept whole";
            EXPECT_TRUE(std::any_of(logs.cbegin(), logs.cend(), [&](const QString& line) { return line.contains(folder); }))
                << logs.join(u'\n').toStdString();
        } else {
            EXPECT_TRUE(aside.isEmpty()) << aside.join(u' ').toStdString();
        }

        // A restart reads the note back from its folder.
        const MeetingStore restarted(services(), notes);
        const std::optional<MeetingStore::Record> kept = restarted.record(noteId);
        ASSERT_TRUE(kept) << "the note is gone after a restart";
        // "Edited" is the last of the three titles typed, so finding it shows that the final save
        // reached the disk and not just the first.
        EXPECT_EQ(kept->title, u"Edited"_s);
        // Compares names, not just the count, with the list from before the restart: one name in
        // the blocked rows, none in the other.
        EXPECT_EQ(QDir(notes).entryList({noteId + u".unreadable-*"_s}, QDir::AllEntries | QDir::System), aside)
            << "a restart sets nothing more aside";
    }
}

}  // namespace
}  // namespace corvane::test
