// The stored files of the data folder against what may be found in a file's place: a damaged file, a
// link to a file outside the data folder, a link to a FIFO and a folder. Each store saves over it; nothing
// outside the data folder changes, what was there is kept beside the new file (but a damaged file of a cache,
// which is made again), and each case is logged.

#include "LibraryFixture.h"

#include "backend/Sync.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "library/MediaPaths.h"
#include "notetaker/MeetingStore.h"
#include "sync/FakeSyncRemote.h"

#include <QFile>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

enum class Fault { Damaged, LinkToOutside, LinkToFifo, Folder };

const char* faultName(Fault fault)
{
    switch (fault) {
    case Fault::Damaged: return "a damaged file";
    case Fault::LinkToOutside: return "a link to a file outside";
    case Fault::LinkToFifo: return "a link to a FIFO";
    case Fault::Folder: return "a folder";
    }
    return "";
}

const QString noteId = u"2026-03-04-091500"_s;

MeetingStore::Record endedNote(const QString& title)
{
    MeetingStore::Record note;
    note.id = noteId;
    note.title = title;
    note.startedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 15), Qt::UTC);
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
        Log::setSink([this](Log::Level, const QString& line) { logs << line; });
    }
    ~StoredFileFaults() override { Log::setSink({}); }

    // One stored file: where it lives, what a good one holds and what makes the store write it again.
    struct Store {
        const char* name;
        std::function<QString(StoredFileFaults&)> path;
        std::function<QByteArray()> good;
        std::function<void(StoredFileFaults&)> save;
        // A cache: a damaged file of it is made again from what it was made of, and not kept.
        bool remadeWhenDamaged = false;
    };

    [[nodiscard]] QString outside() const { return root.path() + u"/outside"_s; }

    // Puts the fault at path; what it leaves outside the data folder is checked afterwards.
    void place(Fault fault, const QString& path, const QByteArray& good)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(QDir().mkpath(outside()));
        switch (fault) {
        case Fault::Damaged:
            // Cut by one byte, as a crash or a full disk leaves a file.
            ASSERT_TRUE(writeFileAtomically(path, good.chopped(1)).ok());
            break;
        case Fault::LinkToOutside:
            ASSERT_TRUE(writeFileAtomically(outside() + u"/file"_s, good).ok());
            ASSERT_EQ(::symlink(QFile::encodeName(outside() + u"/file"_s).constData(), QFile::encodeName(path).constData()), 0);
            break;
        case Fault::LinkToFifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(outside() + u"/fifo"_s).constData(), 0600), 0);
            ASSERT_EQ(::symlink(QFile::encodeName(outside() + u"/fifo"_s).constData(), QFile::encodeName(path).constData()), 0);
            break;
        case Fault::Folder:
            ASSERT_TRUE(QDir().mkpath(path));
            ASSERT_TRUE(writeFileAtomically(path + u"/inside"_s, "kept").ok());
            break;
        }
    }

    // What is outside the data folder, as names and bytes (a FIFO by its type alone).
    [[nodiscard]] QMap<QString, QByteArray> outsideContents() const
    {
        QMap<QString, QByteArray> contents;
        for (const QFileInfo& entry : QDir(outside()).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat info {};
            ::lstat(QFile::encodeName(entry.filePath()).constData(), &info);
            contents.insert(entry.fileName(), S_ISFIFO(info.st_mode) ? QByteArray("<fifo>") : readFile(entry.filePath()).value());
        }
        return contents;
    }

    QStringList logs;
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
             settings.set(u"added"_s, true);
         }},
        {"a note",
         [](StoredFileFaults& test) { return test.root.path() + u"/data/Meetings/"_s + noteId + u"/note.json"_s; },
         [] { return endedNote(u"Planning"_s).encodedFile(); },
         [](StoredFileFaults& test) {
             MeetingStore::Services services{test.sync, test.defaults, nullptr, nullptr, {}, {}, {}};
             MeetingStore store(services, test.root.path() + u"/data/Meetings"_s);
             store.applyRemote(noteId, json::encode(endedNote(u"Planning, renamed"_s).toJson(), json::Format::Compact));
         }},
        {"a media index",
         [](StoredFileFaults&) { return MediaPaths::indexPath(MediaKind::Screenshot); },
         [] {
             return QByteArray(R"([{"date" : "2025-03-04T09:15:27Z", "id" : "6F9619FF-8B86-D011-B42D-00C04FC964FF", )"
                               R"("path" : "/m/kept.png"}])");
         },
         [](StoredFileFaults& test) {
             test.library = test.open(MediaKind::Screenshot);
             ASSERT_TRUE(test.library->add(test.makeFile(u"Shots/new.png"_s), false));
             test.library->waitUntilWritten();
         }},
        {"a thumbnail",
         [](StoredFileFaults& test) {
             test.library = test.open(MediaKind::Screenshot);
             QImage picture(64, 48, QImage::Format_RGB32);
             picture.fill(Qt::darkGreen);
             const QString source = test.root.path() + u"/Shots/picture.png"_s;
             QDir().mkpath(test.root.path() + u"/Shots"_s);
             EXPECT_TRUE(picture.save(source));
             const std::optional<MediaRecord> added = test.library->add(source, false);
             EXPECT_TRUE(added);
             test.library->waitUntilWritten();
             return added ? MediaLibrary::thumbnailPath(*added) : QString();
         },
         [] { return QByteArray("\xff\xd8\xff\xe0 not the rest of a picture"); },
         [](StoredFileFaults& test) {
             const MediaRecord record = test.library->records().first();
             test.library->loadThumbnail(record);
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
        for (const Fault fault : {Fault::Damaged, Fault::LinkToOutside, Fault::LinkToFifo, Fault::Folder}) {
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
            const QMap<QString, QByteArray> before = outsideContents();

            store.save(*this);
            library.reset();

            EXPECT_EQ(outsideContents(), before);
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode)) << "a regular file took the place";
            EXPECT_NE(readFile(path).value(), good.chopped(1));
            const QFileInfo file(path);
            const QStringList aside =
                file.absoluteDir().entryList({file.fileName() + u".unreadable-*"_s}, QDir::AllEntries | QDir::System);
            if (fault == Fault::Damaged && store.remadeWhenDamaged) {
                EXPECT_TRUE(aside.isEmpty()) << "made again, not kept: " << aside.join(u", "_s).toStdString();
                EXPECT_EQ(std::count_if(logs.cbegin(), logs.cend(), [&](const QString& line) { return line.contains(path); }),
                          1)
                    << logs.join(u'\n').toStdString();
                continue;
            }
            ASSERT_EQ(aside.size(), 1) << "kept beside the new file";
            const QString kept = file.absoluteDir().filePath(aside.first());
            switch (fault) {
            case Fault::Damaged: EXPECT_EQ(readFile(kept).value(), good.chopped(1)); break;
            case Fault::LinkToOutside: EXPECT_EQ(QFileInfo(kept).symLinkTarget(), outside() + u"/file"_s); break;
            case Fault::LinkToFifo: EXPECT_EQ(QFileInfo(kept).symLinkTarget(), outside() + u"/fifo"_s); break;
            case Fault::Folder: EXPECT_EQ(readFile(kept + u"/inside"_s).value(), "kept"); break;
            }
            EXPECT_TRUE(std::any_of(logs.cbegin(), logs.cend(), [&](const QString& line) { return line.contains(path); }))
                << logs.join(u'\n').toStdString();
        }
    }
}

TEST_F(StoredFileFaults, DeletingANoteWhoseFolderIsALinkLeavesTheLinkedFilesInPlace)
{
    // The note's folder is a link to a folder elsewhere that holds the note and other files.
    const QString elsewhere = root.path() + u"/elsewhere"_s;
    ASSERT_TRUE(writeFileAtomically(elsewhere + u"/note.json"_s, endedNote(u"Linked"_s).encodedFile()).ok());
    ASSERT_TRUE(writeFileAtomically(elsewhere + u"/keep/other.txt"_s, "other").ok());
    const QString notes = root.path() + u"/data/Meetings"_s;
    ASSERT_TRUE(QDir().mkpath(notes));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(notes + u'/' + noteId).constData()), 0);

    MeetingStore::Services services{sync, defaults, nullptr, nullptr, {}, {}, {}};
    MeetingStore store(services, notes);
    ASSERT_TRUE(store.record(noteId));
    store.deleteNotes({noteId});

    EXPECT_FALSE(store.record(noteId));
    EXPECT_FALSE(QFileInfo(notes + u'/' + noteId).isSymLink()) << "the link itself goes";
    EXPECT_FALSE(QFileInfo::exists(notes + u'/' + noteId));
    EXPECT_EQ(readFile(elsewhere + u"/note.json"_s).value(), endedNote(u"Linked"_s).encodedFile());
    EXPECT_EQ(readFile(elsewhere + u"/keep/other.txt"_s).value(), "other");
}

}  // namespace
}  // namespace corvane::test
