#pragma once

#include "FakeSyncRemote.h"
#include "FakeSyncSource.h"
#include "backend/Sync.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "support/Async.h"
#include "support/TemporaryRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>

// Failures show strings as text.
inline void PrintTo(const QString& text, std::ostream* stream)
{
    *stream << '"' << text.toStdString() << '"';
}

namespace corvane::test {

inline const QUuid testWorkspace = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
inline const QUuid testUser = QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));

// One engine over a fake backend, a manual clock and a state file in a temporary folder, with fake
// stores for dictations and recordings registered and the log captured.
class SyncFixture : public WithTemporaryRoot {
protected:
    SyncFixture()
    {
        Log::setSink([this](Log::Level, const QString& line) { logLines.append(line); });
        makeEngine();
    }
    ~SyncFixture() override { Log::setSink({}); }

    [[nodiscard]] QString statePath() const { return root.path() + QStringLiteral("/data/sync.json"); }

    // A new engine on the same state file, as after a relaunch.
    void makeEngine()
    {
        sync.reset();
        sync = std::make_unique<Sync>(remote, clock, statePath());
        sync->registerSource(dictations);
        sync->registerSource(recordings);
    }

    void signIn()
    {
        sync->setUserID(testUser);
        sync->setWorkspaceID(testWorkspace);
    }

    // Runs whatever the engine queued on the event loop, with the fake backend's answers, to its end.
    void settle()
    {
        for (int round = 0; round < 200; ++round)
            QCoreApplication::processEvents();
        ASSERT_FALSE(sync->isSyncing()) << "a flush is still waiting";
    }

    // Moves the manual clock and lets what it started (a retry) run.
    void advance(std::chrono::nanoseconds delta)
    {
        clock.advance(delta);
        settle();
    }

    void flush() { runToCompletion(sync->flush()); }

    // A local file with these bytes, under the temporary root.
    QString localFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = root.path() + QStringLiteral("/local/") + name;
        QDir().mkpath(root.path() + QStringLiteral("/local"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }

    [[nodiscard]] QStringList linesContaining(const QString& text) const
    {
        QStringList found;
        for (const QString& line : logLines) {
            if (line.contains(text))
                found.append(line);
        }
        return found;
    }

    static QString bucketPath(SyncKind kind, const QString& id, const QString& name)
    {
        return *Sync::storagePath(testWorkspace, testUser, kind, id, name);
    }

    ManualClock clock;
    FakeSyncRemote remote;
    FakeSyncSource dictations{SyncKind::Dictation};
    FakeSyncSource recordings{SyncKind::Recording};
    std::unique_ptr<Sync> sync;
    QStringList logLines;
};

}  // namespace corvane::test
