/*
 * Gives a test two separate note stores signed in as the same user, so a change made in one can be
 * followed to the other. The endpoint's address and key file become the backend's start options.
 * SetUp then builds one chain of credentials, gateway and summarizer that both stores share, while
 * each store gets its own engine, defaults and folder. Time for the engines moves by hand, so a
 * test calls idle on an engine after a change before it looks at the outcome.
 */
#pragma once

// The notes pages' fixture against the local backend: two computers' stores, each with the real sync
// engine, and a scripted chat endpoint, made before the backend that forwards to it, that answers a
// Markdown summary.
#include "sync/BackendFixture.h"

#include "backend/Credentials.h"
#include "backend/SyncChangePace.h"
#include "foundation/Defaults.h"
#include "notetaker/FakeLiveNote.h"
#include "notetaker/MeetingStore.h"
#include "speech/CredentialsGateway.h"
#include "speech/Summarizer.h"
#include "support/ScriptedServer.h"
#include "ui/Motion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {

inline const QString markdownSummary = u"## Decisões\n- **Orçamento** aprovado\n- Revisar o [cronograma](https://a.example)"_s;

// The chat endpoint, made before the backend that forwards to it.
struct ChatSetup {
    QTemporaryDir folder;
    ScriptedServer chat{Clock::system()};

    ChatSetup()
    {
        const QByteArray body = QJsonDocument(QJsonObject{
            {u"choices"_s, QJsonArray{QJsonObject{{u"message"_s, QJsonObject{{u"role"_s, u"assistant"_s},
                                                                             {u"content"_s, markdownSummary}}}}}}}).toJson();
        chat.script("/v1/chat/completions", {200, body});
    }

    // Writes the key file as a side effect. The local QFile closes on return, so the key is on
    // disk before the backend is given its path.
    [[nodiscard]] LocalBackend::Options options() const
    {
        const QString key = folder.path() + u"/chat-key"_s;
        QFile file(key);
        if (file.open(QIODevice::WriteOnly))
            file.write("sk-local-test\n");
        return {false, {u"--chat-url"_s, chat.url().toString() + u"/v1/chat/completions"_s, u"--chat-key-file"_s, key}};
    }
};

// The order of the bases matters: ChatSetup is built first, so its server has a URL when options()
// runs, and is destroyed last, so it outlives the backend.
class NotesAgainstBackend : protected ChatSetup, public BackendFixture {
protected:
    NotesAgainstBackend() : BackendFixture(ChatSetup::options()) {}

    void SetUp() override
    {
        Motion::setEnabled(false);
        BackendFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        sync.reset();  // each computer brings its own engine
        credentials = std::make_unique<Credentials>(client.auth(), Clock::system(), backend.baseUrl(),
                                                    backend.publishableKey());
        gateway = std::make_unique<CredentialsGateway>(*credentials, backend.realtimeUrl(), gatewayClock);
        summarizer = std::make_unique<Summarizer>(*gateway);
        hereEngine = std::make_unique<Sync>(recording, clock, root.path() + u"/here/sync.json"_s);
        here = makeStore(*hereEngine, hereDefaults, u"/here/Meetings"_s);
        hereEngine->registerSource(*here);
        thereEngine = std::make_unique<Sync>(otherRecording, clock, root.path() + u"/there/sync.json"_s);
        there = makeStore(*thereEngine, thereDefaults, u"/there/Meetings"_s);
        thereEngine->registerSource(*there);
        for (Sync* engine : {hereEngine.get(), thereEngine.get()}) {
            runToCompletion(engine->start(user));
            idle(*engine);
        }
    }

    void TearDown() override
    {
        // Widgets handed to deleteLater are destroyed here, while the stores and engines they may
        // use still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Member order alone would destroy the stores before the engines they are registered with;
        // resetting here makes the engines go first.
        hereEngine.reset();
        thereEngine.reset();
        Motion::setEnabled(true);
    }

    std::unique_ptr<MeetingStore> makeStore(Sync& engine, Defaults& defaults, const QString& folder)
    {
        MeetingStore::Services services{engine, defaults, nullptr, nullptr, {}, {}, {}};
        services.summarize = [this](SummaryInput note) { return summarizer->summarizeNote(std::move(note)); };
        // Holds the engine by reference, so the link must not be called once TearDown has reset
        // that engine.
        services.link = [&engine](SyncKind kind, QString id) { return engine.link(kind, std::move(id)); };
        return std::make_unique<MeetingStore>(services, root.path() + folder);
    }

    // Nothing queued or pushing; a note changed again after its push goes once it was quiet a moment.
    void idle(Sync& engine)
    {
        // Delivers changes already posted, since the wait below checks its condition at once and
        // could pass before the engine has heard of them.
        QCoreApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // The manual clock stands still by itself, so a change held back for the quiet
                // time would wait until the 30 s of real time ran out.
                if (engine.pending() > 0 && !engine.isSyncing())
                    clock.advance(SyncChangePace::quietTime);
                return !engine.isSyncing() && engine.pending() == 0;
            },
            30000));
        QCoreApplication::processEvents();
    }

    // Declared in order of use: the gateway refers to the credentials and the summarizer to the
    // gateway, and destruction runs the other way.
    std::unique_ptr<Credentials> credentials;
    ManualClock gatewayClock;
    std::unique_ptr<CredentialsGateway> gateway;
    std::unique_ptr<Summarizer> summarizer;
    Defaults hereDefaults{root.path() + u"/here.json"_s};
    Defaults thereDefaults{root.path() + u"/there.json"_s};
    RecordingRemote otherRecording{remote};
    std::unique_ptr<Sync> hereEngine;
    std::unique_ptr<Sync> thereEngine;
    std::unique_ptr<MeetingStore> here;
    std::unique_ptr<MeetingStore> there;
    FakeLiveNote control;
    ManualClock pageClock;
};

}  // namespace corvane::test
