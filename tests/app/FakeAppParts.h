/*
 * Replaces the application's parts with recorders, so a test can check which operations the
 * delegate runs and in what order. The parts and the notetaker write to one effects list, which
 * keeps calls to either in a single sequence. Hooks handed in are stored in public members, and
 * the test calls them to play the part of a signal, a settings change or a sign-in. State the
 * delegate asks for is set by the test beforehand.
 */
#pragma once

#include "app/AppParts.h"
#include "app/NotetakerControl.h"
#include "backend/SyncSource.h"
#include "foundation/Async.h"
#include "sync/FakeSyncSource.h"

#include <QStringList>

#include <array>
#include <map>
#include <memory>

namespace corvane::test {

// A notetaker whose state the test sets; every call is written to the shared effect list.
class FakeNotetaker final : public NotetakerControl {
public:
    // Keeps a reference, not a copy: the list belongs to the caller and must outlive this object.
    explicit FakeNotetaker(QStringList& effects) : m_effects(effects) {}

    State current = State::Idle;
    std::function<std::optional<QString>()> preferredMicrophone;
    std::function<void()> openSettings;

    [[nodiscard]] State state() const override { return current; }
    void reloadPreferences() override { m_effects.append(QStringLiteral("notetaker.reloadPreferences")); }
    void finishNote(const QString& reason) override { m_effects.append(QStringLiteral("notetaker.finishNote:") + reason); }
    void startOrShow() override { m_effects.append(QStringLiteral("notetaker.startOrShow")); }
    void beginWithoutMeeting() override { m_effects.append(QStringLiteral("notetaker.begin")); }
    void hidePrompt() override { m_effects.append(QStringLiteral("notetaker.hidePrompt")); }
    void bringNotesForward() override { m_effects.append(QStringLiteral("notetaker.bringNotesForward")); }
    // Stored without an entry in the effects, as is setOpenSettings; a test checks these two by
    // calling the stored function.
    void setPreferredMicrophone(std::function<std::optional<QString>()> microphone) override
    {
        preferredMicrophone = std::move(microphone);
    }
    void setOpenSettings(std::function<void()> open) override { openSettings = std::move(open); }

private:
    QStringList& m_effects;
};

// Every part of the application as a recorder: each operation appends its name to effects, in the
// order the delegate calls them.
class FakeAppParts final : public AppParts {
public:
    FakeAppParts()
    {
        for (std::size_t i = 0; i < sourceKinds.size(); ++i)
            sources[i] = std::make_unique<FakeSyncSource>(sourceKinds[i]);
    }

    // The seven stores in the order the application registers them.
    static constexpr std::array<SyncKind, 7> sourceKinds{SyncKind::Dictation,  SyncKind::Idea,
                                                         SyncKind::Task,       SyncKind::Dictionary,
                                                         SyncKind::Screenshot, SyncKind::Recording,
                                                         SyncKind::Note};

    QStringList effects;
    bool dock = false;
    std::optional<QUuid> user;
    std::optional<QString> microphone;
    // When false, notetaker() answers null, as for an application without one.
    bool hasNotetaker = true;
    // What handleLink answers for a link, by its text; absent: success. held links wait for release.
    std::map<QString, QString> linkFailures;
    // Each source sits at the same index as its kind in sourceKinds, so sources[2] is the Task
    // store.
    std::array<std::unique_ptr<FakeSyncSource>, 7> sources;
    std::function<void()> quit;
    std::function<void()> remoteSettingsChanged;
    std::function<void()> signedInHook;
    std::function<bool()> noteIsRecording;
    std::function<void()> onNotetaker;
    std::function<std::optional<QString>()> recordingMicrophone;
    std::function<void()> recordingOpenSettings;
    // Runs inside flushPendingEdits(), after its entry is written, so whatever the hook appends
    // comes after "flushPendingEdits".
    std::function<void()> onFlush;
    bool holdLinks = false;
    // One gate for each link handled while holdLinks is set, in order of arrival, so a test can
    // let them finish one by one and in another order.
    std::vector<std::shared_ptr<OneShot<bool>>> heldLinks;

    void startUpdater() override { effects.append(QStringLiteral("updater")); }
    void startScreenSharePrivacy() override { effects.append(QStringLiteral("privacy.start")); }
    void reapplyScreenSharePrivacy() override { effects.append(QStringLiteral("privacy.reapply")); }
    void installTerminationSignal(std::function<void()> onQuit) override
    {
        // Kept for the test to call as the termination signal would; no real signal handler is
        // installed.
        quit = std::move(onQuit);
        effects.append(QStringLiteral("terminationSignal"));
    }
    [[nodiscard]] bool showInDock() const override { return dock; }
    void applyDock() override { effects.append(QStringLiteral("dock")); }
    void activate() override { effects.append(QStringLiteral("activate")); }
    // The pointers stay owned by `sources` and are valid only as long as this object. The list
    // follows the order of sourceKinds.
    [[nodiscard]] QList<SyncSource*> syncSources() override
    {
        QList<SyncSource*> list;
        for (const auto& source : sources)
            list.append(source.get());
        return list;
    }
    void registerSyncSource(SyncSource& source) override
    {
        effects.append(QStringLiteral("register:") + rawValue(source.syncKind()));
    }
    void observeRemoteSettings(std::function<void()> changed) override
    {
        remoteSettingsChanged = std::move(changed);
        effects.append(QStringLiteral("observeRemoteSettings"));
    }
    void setSignedInHook(std::function<void()> hook) override
    {
        signedInHook = std::move(hook);
        effects.append(QStringLiteral("hook"));
    }
    void startAccount() override { effects.append(QStringLiteral("account.start")); }
    [[nodiscard]] std::optional<QUuid> signedInUser() const override { return user; }
    void startSync(QUuid syncUser) override
    {
        // Written without braces and in capitals, so a user id starting {0a1b becomes
        // "sync.start:0A1B" and so on; expected entries must use the same form.
        effects.append(QStringLiteral("sync.start:") + syncUser.toString(QUuid::WithoutBraces).toUpper());
    }
    [[nodiscard]] QCoro::Task<std::optional<QString>> handleLink(QUrl url) override
    {
        // Recorded before any wait, so a held link already shows in the effects while its answer
        // is outstanding.
        effects.append(QStringLiteral("handle:") + url.toString());
        const auto failure = linkFailures.find(url.toString());
        // Looked up before the wait, so changing linkFailures while a link is held does not alter
        // its answer. The key is the whole text of the URL.
        const std::optional<QString> answer =
            failure == linkFailures.end() ? std::nullopt : std::optional<QString>(failure->second);
        if (holdLinks) {
            // Shared between the list and this coroutine, so the gate outlives the wait even if
            // the test clears heldLinks.
            auto gate = std::make_shared<OneShot<bool>>();
            heldLinks.push_back(gate);
            co_await gate->wait();
        }
        co_return answer;
    }
    void relaunch() override { effects.append(QStringLiteral("relaunch")); }
    void startCoordinator() override { effects.append(QStringLiteral("coordinator.start")); }
    void reloadCoordinatorPreferences() override { effects.append(QStringLiteral("coordinator.reloadPreferences")); }
    [[nodiscard]] std::optional<QString> microphoneUID() const override { return microphone; }
    void setNoteIsRecording(std::function<bool()> isRecording) override { noteIsRecording = std::move(isRecording); }
    void setOnNotetaker(std::function<void()> hook) override { onNotetaker = std::move(hook); }
    void setRecordingDefaultMicrophone(std::function<std::optional<QString>()> hook) override
    {
        recordingMicrophone = std::move(hook);
    }
    void setRecordingOpenSettings(std::function<void()> hook) override { recordingOpenSettings = std::move(hook); }
    void startMeetings() override { effects.append(QStringLiteral("meetings.start")); }
    [[nodiscard]] NotetakerControl* notetaker() override
    {
        if (!hasNotetaker)
            return nullptr;
        // Made on first use and then kept, so the delegate and the test see the same object and
        // the state set on it.
        if (!m_notetaker)
            m_notetaker = std::make_unique<FakeNotetaker>(effects);
        return m_notetaker.get();
    }
    // The cast holds because notetaker() creates nothing but a FakeNotetaker. Call it only while
    // hasNotetaker is true, since the pointer is dereferenced unchecked.
    [[nodiscard]] FakeNotetaker& fakeNotetaker() { return static_cast<FakeNotetaker&>(*notetaker()); }
    void showMainWindow() override { effects.append(QStringLiteral("showMainWindow")); }
    void setSettingsPage(SettingsPage page) override { effects.append(QStringLiteral("settings.page:") + rawValue(page)); }
    void flushPendingEdits() override
    {
        effects.append(QStringLiteral("flushPendingEdits"));
        if (onFlush)
            onFlush();
    }
    void prepareCoordinatorForQuit() override { effects.append(QStringLiteral("coordinator.prepareForQuit")); }
    void saveRecordingForQuit() override { effects.append(QStringLiteral("saveRecordingForQuit")); }

private:
    std::unique_ptr<FakeNotetaker> m_notetaker;
};

}  // namespace corvane::test
