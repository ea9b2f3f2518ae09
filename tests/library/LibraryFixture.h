#pragma once

#include "foundation/AtomicFile.h"
#include "foundation/Clock.h"
#include "foundation/BackgroundPool.h"
#include "foundation/Defaults.h"
#include "library/MediaLibrary.h"
#include "support/FakeSyncEngine.h"
#include "support/FakeWorkspace.h"
#include "support/TemporaryRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>

#include <memory>

namespace corvane::test {

// While alive, the one worker of the background pool is held: work sent off the GUI thread waits, so a
// test can act while it is still in flight. Let go (or end of scope) lets it run and waits for it.
class HeldWorkers {
public:
    HeldWorkers() : m_threads(m_pool.maxThreadCount())
    {
        m_pool.waitForDone();
        m_pool.setMaxThreadCount(1);
        m_pool.start([this] {
            m_started.release();
            m_release.acquire();
        });
        m_started.acquire();
    }
    ~HeldWorkers() { letGo(); }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;

    void letGo()
    {
        if (m_held) {
            m_held = false;
            m_release.release();
            m_pool.waitForDone();
            m_pool.setMaxThreadCount(m_threads);
        }
    }

private:
    QThreadPool& m_pool = backgroundPool();
    const int m_threads;
    QSemaphore m_started;
    QSemaphore m_release;
    bool m_held = true;
};

// A temporary data folder with fakes for everything a media library is given.
class LibraryFixture : public WithTemporaryRoot {
protected:
    std::unique_ptr<MediaLibrary> open(MediaKind kind)
    {
        return std::make_unique<MediaLibrary>(kind, MediaLibraryServices{defaults, workspace, clock, sync});
    }

    // A file with these bytes, its folders made.
    QString makeFile(const QString& relative, const QByteArray& bytes = "media")
    {
        const QString path = root.path() + u'/' + relative;
        EXPECT_TRUE(writeFileAtomically(path, bytes).ok()) << path.toStdString();
        return QFileInfo(path).absoluteFilePath();
    }

    // A file below the application's data folder.
    QString makeDataFile(const QString& relative, const QByteArray& bytes = "media")
    {
        return makeFile(QDir(root.path()).relativeFilePath(AppPaths::dataFolder()) + u'/' + relative, bytes);
    }

    [[nodiscard]] QByteArray indexBytes(MediaLibrary& library)
    {
        library.waitUntilWritten();
        return readFile(library.indexPath()).value();
    }

    // Declared before every library a test opens: held fetches end before the engine goes.
    FakeSyncEngine sync;
    Defaults defaults{root.path() + QStringLiteral("/defaults.json")};
    FakeWorkspace workspace;
    ManualClock clock{QDateTime(QDate(2026, 3, 4), QTime(9, 15, 27, 750), Qt::UTC)};
};

// The media library's store tests share one name, across the files of their program.
using MediaLibraryStore = LibraryFixture;

}  // namespace corvane::test
