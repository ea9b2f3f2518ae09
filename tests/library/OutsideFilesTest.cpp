// Every reader of files from outside, against what may sit where a file is expected: a FIFO (a plain
// open() would wait for a writer forever), a link to /dev/zero (it never ends) and a dangling link.
// Each comes back with an error at once and reads nothing.

#include "LibraryFixture.h"

#include "capture/RecordingPartJoiner.h"
#include "capture/VideoCompressor.h"
#include "foundation/RegularFile.h"
#include "library/MediaPaths.h"
#include "library/MediaThumbnailer.h"
#include "notetaker/MeetingStore.h"
#include "speech/MediaAudioReader.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

enum class Entry { Fifo, Zero, Dangling };

void PrintTo(Entry entry, std::ostream* out)
{
    *out << (entry == Entry::Fifo ? "a FIFO" : entry == Entry::Zero ? "a link to /dev/zero" : "a dangling link");
}

void place(Entry entry, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    switch (entry) {
    case Entry::Fifo:
        ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        break;
    case Entry::Zero:
        ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0);
        break;
    case Entry::Dangling:
        ASSERT_EQ(::symlink(QFile::encodeName(path + u".gone"_s).constData(), name.constData()), 0);
        break;
    }
}

class OutsideFiles : public LibraryFixture, public ::testing::WithParamInterface<Entry> {
protected:
    // Runs the reader on a thread of its own. One that hangs on a FIFO is let go by opening the FIFO's
    // other end, so the test ends, and fails.
    void expectPromptRefusal(const char* reader, const QString& entry, const std::function<bool()>& refuses)
    {
        SCOPED_TRACE(reader);
        std::future<bool> done = std::async(std::launch::async, refuses);
        if (done.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "the reader hangs";
            // Each open() of the FIFO waits for a writer: one comes and goes until the reader is done.
            do {
                const int writer = ::open(QFile::encodeName(entry).constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    ::close(writer);
            } while (done.wait_for(100ms) != std::future_status::ready);
            return;
        }
        EXPECT_TRUE(done.get()) << "the reader took it for a file";
    }

    QString media(const QString& name)
    {
        const QString path = root.path() + u"/outside/"_s + name;
        place(GetParam(), path);
        return path;
    }
};

TEST_P(OutsideFiles, EveryReaderRefusesItAtOnce)
{
    const QString movie = media(u"Screen Recording 1.mp4"_s);
    const QString picture = media(u"Screenshot 1.png"_s);
    const QString destination = root.path() + u"/out.mp4"_s;
    expectPromptRefusal("thumbnail of an image", picture, [&] { return !MediaThumbnailer::image(picture, 320); });
    expectPromptRefusal("frame of a movie", movie, [&] { return !MediaThumbnailer::movieFrame(movie, 320, 180).ok(); });
    expectPromptRefusal("length of a movie", movie, [&] { return !MediaThumbnailer::facts(movie).ok(); });
    expectPromptRefusal("sound of a movie", movie, [&] { return !MediaAudioReader::read(movie).ok(); });
    expectPromptRefusal("compressor", movie, [&] {
        return !VideoCompressor::compressNow(movie, destination).ok() && !QFileInfo::exists(destination);
    });
    expectPromptRefusal("joiner", movie, [&] {
        return !RecordingPartJoiner::join({movie, movie}, destination).ok() && !QFileInfo::exists(destination);
    });
    expectPromptRefusal("import of earlier captures", movie, [&] {
        auto library = open(MediaKind::Recording);
        library->importExisting({QFileInfo(movie).absolutePath()});
        return library->records().isEmpty();
    });

    const QString index = MediaPaths::indexPath(MediaKind::Screenshot);
    place(GetParam(), index);
    expectPromptRefusal("media index", index, [&] {
        auto library = open(MediaKind::Screenshot);
        library->add(makeFile(u"Shots/Screenshot 2.png"_s), false);
        library->waitUntilWritten();
        // What stood there was put aside unread, and a real index took its place.
        return library->records().size() == 1 && RegularFile::isRegular(index);
    });

    const QString notes = root.path() + u"/Meetings"_s;
    const QString note = notes + u"/2026-01-01-100000/note.json"_s;
    place(GetParam(), note);
    expectPromptRefusal("note file", note, [&] {
        const MeetingStore store(MeetingStore::Services{sync, defaults, &clock, nullptr, {}, {}, {}}, notes);
        return store.records().isEmpty();
    });
}

INSTANTIATE_TEST_SUITE_P(Entries, OutsideFiles, ::testing::Values(Entry::Fifo, Entry::Zero, Entry::Dangling),
                         [](const auto& info) {
                             return std::string(info.param == Entry::Fifo   ? "Fifo"
                                                : info.param == Entry::Zero ? "DevZero"
                                                                            : "DanglingLink");
                         });

}  // namespace
}  // namespace corvane::test
