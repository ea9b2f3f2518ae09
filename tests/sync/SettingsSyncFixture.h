#pragma once

#include "SettingsSyncFakeRemote.h"
#include "backend/SettingsSync.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Log.h"
#include "support/Async.h"
#include "support/TemporaryRoot.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane::test {

// Settings sync over a fake row, its own user-defaults file, a manual clock and a captured log.
class SettingsSyncFixture : public WithTemporaryRoot {
protected:
    SettingsSyncFixture()
    {
        Log::setSink([this](Log::Level, const QString& line) { logLines.append(line); });
    }
    ~SettingsSyncFixture() override { Log::setSink({}); }

    // Runs the event loop until no call of the fake is under way (held upserts excepted) and queued
    // change notifications have been handled.
    void drain()
    {
        for (int turn = 0; turn < 1000 && remote.inFlight() > remote.held(); ++turn)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    void start()
    {
        runToCompletion(sync->start());
        drain();
    }

    void pull()
    {
        runToCompletion(sync->pull());
        drain();
    }

    // A change by this computer's user, handled as the event loop would.
    void change(const QString& key, const QVariant& value)
    {
        defaults.set(key, value);
        drain();
    }

    // Moves the clock on and lets a push that became due run to its end.
    void advance(std::chrono::milliseconds delta)
    {
        clock.advance(delta);
        drain();
    }

    // Changes key to first and lets its push start; while the push is held, changes key to second;
    // then lets the push end, failing with failure when one is given.
    void changeDuringPush(const QString& key, const QVariant& first, const QVariant& second,
                          std::optional<Error> failure = std::nullopt)
    {
        remote.holdUpserts = true;
        change(key, first);
        advance(std::chrono::duration_cast<std::chrono::milliseconds>(SettingsSync::pushDelay));
        EXPECT_EQ(remote.held(), 1);
        change(key, second);
        remote.holdUpserts = false;
        remote.upsertFailure = std::move(failure);
        remote.releaseUpsert();
        drain();
        remote.upsertFailure.reset();
    }

    // The stored row as another computer would have written it.
    void storeRemote(const QJsonObject& data, const QString& updatedAt)
    {
        remote.row = QJsonObject{{QStringLiteral("data"), data}, {QStringLiteral("updated_at"), updatedAt}};
    }

    [[nodiscard]] QJsonObject remoteData() const
    {
        return remote.row ? remote.row->value(QStringLiteral("data")).toObject() : QJsonObject();
    }

    [[nodiscard]] QString storedVersion() const { return defaults.string(SettingsSync::versionKey); }

    SettingsSyncFakeRemote remote;
    ManualClock clock;
    Defaults defaults{root.path() + QStringLiteral("/config/defaults.json")};
    std::unique_ptr<SettingsSync> sync = std::make_unique<SettingsSync>(remote, defaults, clock);
    QSignalSpy remotelyChanged{sync.get(), &SettingsSync::preferencesChangedRemotely};
    QStringList logLines;
};

}  // namespace corvane::test
