// A movie of speech through the whole chain against the local backend: its recogniser (a sentence
// grammar) transcribes, its chat route forwards to an endpoint of this test that summarises and titles,
// and the real engine carries the movie to the object store and on to other computers of the account.

#include "sync/BackendFixture.h"

#include "backend/Credentials.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "library/MediaLibrary.h"
#include "library/MediaPaths.h"
#include "local-backend-ai/SpokenAudio.h"
#include "speech/CredentialsGateway.h"
#include "speech/RecordingTranscriber.h"
#include "speech/SpeechRecordTitler.h"
#include "speech/Summarizer.h"
#include "stores/IdeaStore.h"
#include "support/FakeWorkspace.h"

#include <QDir>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

const QString sentence = u"hello world this is a test of dictation"_s;
const QString summaryReply = u"Um teste de ditado.\n<chapters>\n[0:00] Abertura\n</chapters>\n<todos>\n- Revisar o teste\n</todos>"_s;

// A chat-completions endpoint: the title prompt gets a title, the recording prompt a summary, anything
// else a 400. Keeps the system and user texts it received.
class ChatEndpoint {
public:
    struct Asked {
        QString system;
        QString user;
    };

    ChatEndpoint()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(*socket); });
        });
    }

    [[nodiscard]] QUrl url() const { return QUrl(u"http://127.0.0.1:%1/v1/chat/completions"_s.arg(m_server.serverPort())); }
    [[nodiscard]] const QList<Asked>& asked() const { return m_asked; }

private:
    void read(QTcpSocket& socket)
    {
        QByteArray buffer = socket.property("buffer").toByteArray() + socket.readAll();
        socket.setProperty("buffer", buffer);
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : buffer.left(headerEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < headerEnd + 4 + length)
            return;
        const QJsonArray messages =
            QJsonDocument::fromJson(buffer.mid(headerEnd + 4, length)).object().value(u"messages"_s).toArray();
        const Asked asked{messages.first()[u"content"_s].toString(), messages.last()[u"content"_s].toString()};
        m_asked << asked;
        int status = 200;
        QString content;
        if (asked.system == IdeaStore::titlePrompt)
            content = u"\"Teste de ditado\""_s;
        else if (asked.system == Summarizer::recordingPrompt())
            content = summaryReply;
        else
            status = 400;
        const QByteArray body = QJsonDocument(QJsonObject{
            {u"choices"_s, QJsonArray{QJsonObject{{u"message"_s, QJsonObject{{u"role"_s, u"assistant"_s},
                                                                             {u"content"_s, content}}}}}}}).toJson();
        socket.write("HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Bad Request") +
                     "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket.disconnectFromHost();
    }

    QTcpServer m_server;
    QList<Asked> m_asked;
};

// What the backend is started with; made before it.
struct SpeechSetup {
    QTemporaryDir folder;
    SpokenAudio audio{folder.path()};
    QString grammar = audio.grammar({sentence, u"good morning everyone"_s});
    ChatEndpoint chat;

    [[nodiscard]] LocalBackend::Options options() const
    {
        const QString key = folder.path() + u"/chat-key"_s;
        QFile file(key);
        if (file.open(QIODevice::WriteOnly))
            file.write("sk-local-test\n");
        return {false, {u"--grammar"_s, grammar, u"--chat-url"_s, chat.url().toString(), u"--chat-key-file"_s, key}};
    }
};

// One computer: an engine on the account with a recording library that transcribes, summarises and
// titles through the local backend. Its folders are those AppPaths points at when it is made.
struct Computer {
    struct Account {
        SyncRemote& remote;
        Clock& clock;
        QUuid user;
        QUuid workspace;
        Credentials& credentials;
        QUrl realtime;
    };

    explicit Computer(const Account& account)
        : remote(account.remote),
          engine(std::make_unique<Sync>(remote, syncClock, AppPaths::dataFolder() + u"/sync.json"_s)),
          gateway(account.credentials, account.realtime, gatewayClock), transcriber(gateway), summarizer(gateway),
          titler(gateway, defaults)
    {
        engine->setUserID(account.user);
        engine->setWorkspaceID(account.workspace);
        MediaLibraryServices services{defaults, workspace, account.clock, *engine};
        services.transcribe = [this](QString path) { return transcriber.transcribe(std::move(path)); };
        services.summarize = [this](QString title, std::optional<QString> description, QList<TranscriptLine> lines) {
            return summarizer.summarizeRecording(std::move(title), std::move(description), std::move(lines));
        };
        services.titler = &titler;
        library = std::make_unique<MediaLibrary>(MediaKind::Recording, services);
        engine->registerSource(*library);
    }

    ~Computer()
    {
        library->waitUntilWritten();
        engine.reset();  // the engine borrows the library: it goes first
        library.reset();
    }

    // Nothing queued, nothing pushing, nothing being worked on.
    [[nodiscard]] bool idle() const
    {
        return engine->pending() == 0 && !engine->isSyncing() && library->transcribing().isEmpty() &&
               library->summarizing().isEmpty();
    }

    Defaults defaults{AppPaths::dataFolder() + u"/defaults.json"_s};
    FakeWorkspace workspace;
    ManualClock gatewayClock;  // the 15 s title deadline never runs out on a loaded machine
    ManualClock syncClock;     // stepped by waitIdle past the pause a record changed twice waits for
    RecordingRemote remote;
    std::unique_ptr<Sync> engine;
    CredentialsGateway gateway;
    RecordingTranscriber transcriber;
    Summarizer summarizer;
    SpeechRecordTitler titler;
    std::unique_ptr<MediaLibrary> library;
};

class MediaChainAgainstBackend : protected SpeechSetup, public BackendFixture {
protected:
    MediaChainAgainstBackend() : BackendFixture(SpeechSetup::options()) {}

    void SetUp() override
    {
        ASSERT_FALSE(grammar.isEmpty()) << audio.error().toStdString();
        BackendFixture::SetUp();
        if (HasFatalFailure())
            return;
        sync.reset();  // each computer brings its own engine
        credentials = std::make_unique<Credentials>(client.auth(), Clock::system(), backend.baseUrl(),
                                                    backend.publishableKey());
    }

    void TearDown() override
    {
        computers.clear();
        sync.reset();
    }

    Computer& computer()
    {
        computers.push_back(std::make_unique<Computer>(
            Computer::Account{remote, clock, user, workspace, *credentials, backend.realtimeUrl()}));
        return *computers.back();
    }

    // A short movie: a test picture over the spoken sentence, encoded by the ffmpeg program.
    QString movie(const QString& path)
    {
        const QString wav = folder.path() + u"/speech.wav"_s;
        const QByteArray speech = audio.wav(sentence);
        EXPECT_FALSE(speech.isEmpty()) << audio.error().toStdString();
        EXPECT_TRUE(writeFileAtomically(wav, speech).ok());
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QProcess ffmpeg;
        ffmpeg.start(QStandardPaths::findExecutable(u"ffmpeg"_s),
                     {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=s=320x180:r=10"_s, u"-i"_s, wav,
                      u"-af"_s, u"apad=pad_dur=0.5"_s, u"-shortest"_s, u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s,
                      u"yuv420p"_s, u"-c:a"_s, u"aac"_s, path});
        EXPECT_TRUE(ffmpeg.waitForFinished(120000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        return path;
    }

    // A record changed again after its push goes once it has been quiet for a moment: the moment passes.
    static bool idleOnceQuiet(Computer& computer)
    {
        if (computer.engine->pending() > 0 && !computer.engine->isSyncing())
            computer.syncClock.advance(SyncChangePace::quietTime);
        return computer.idle();
    }

    static void waitIdle(Computer& computer)
    {
        QCoreApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor([&] { return idleOnceQuiet(computer); }, 120000));
        QCoreApplication::processEvents();
    }

    QTemporaryDir elsewhere;  // the second computer's folders
    std::unique_ptr<Credentials> credentials;
    std::vector<std::unique_ptr<Computer>> computers;
};

// The words of a transcript, as one text.
QString said(const std::optional<QList<TranscriptLine>>& lines)
{
    QStringList all;
    for (const TranscriptLine& line : lines.value_or(QList<TranscriptLine>()))
        all << line.text;
    return all.join(u' ');
}

TEST_F(MediaChainAgainstBackend, AMovieIsProcessedLivesOnlyInTheCloudAndReachesTheOtherComputer)
{
    Computer& here = computer();
    const QString path = movie(MediaPaths::fallbackFolder(MediaKind::Recording) + u"/Recording 1.mp4"_s);
    const QByteArray bytes = readFile(path).value();
    runToCompletion(here.engine->start(user));
    waitIdle(here);

    const MediaRecord added = *here.library->add(path, true);
    EXPECT_EQ(here.library->syncLocal(added.id).state, SyncLocal::State::Busy);
    here.engine->changed(SyncKind::Recording, added.id);
    waitIdle(here);
    EXPECT_FALSE(rows().contains(u"recording/"_s + added.id)) << "nothing leaves while the file is prepared";

    here.library->finishProcessing(added.id);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const std::optional<MediaRecord> now = here.library->record(added.id);
        return now && now->title && now->current().summary && idleOnceQuiet(here) && !QFileInfo::exists(path);
    }, 180000)) << "heard: " << said(here.library->record(added.id)->current().transcript).toStdString();

    const MediaRecord done = *here.library->record(added.id);
    EXPECT_EQ(said(done.current().transcript), sentence);
    ASSERT_TRUE(done.seconds);
    EXPECT_GT(*done.seconds, 1.0);
    EXPECT_EQ(done.hasAudio, true);
    EXPECT_EQ(done.current().summary, u"Um teste de ditado."_s);
    EXPECT_EQ(done.current().todos, QStringList{u"Revisar o teste"_s});
    EXPECT_EQ(done.title, u"Teste de ditado"_s);
    ASSERT_FALSE(chat.asked().isEmpty());
    EXPECT_TRUE(std::any_of(chat.asked().begin(), chat.asked().end(), [](const ChatEndpoint::Asked& asked) {
        return asked.system == Summarizer::recordingPrompt() && asked.user.contains(sentence);
    }));

    // The movie is in the object store, and its only local copy, in the app's own folder, went once
    // its thumbnail was made.
    EXPECT_EQ(inObjectStore(SyncKind::Recording, done.id, done.current().file), bytes);
    EXPECT_EQ(QImage(MediaLibrary::thumbnailPath(done)).size(), QSize(320, 180));
    const QJsonObject data = rows().value(u"recording/"_s + done.id).value(u"data"_s).toObject();
    EXPECT_EQ(data.value(u"title"_s).toString(), u"Teste de ditado"_s);
    EXPECT_EQ(data.value(u"path"_s).toString(), u"Recording 1.mp4"_s);

    const std::optional<MediaRecord> fetched = runToCompletion(here.library->ensureFile(done));
    ASSERT_TRUE(fetched);
    EXPECT_TRUE(MediaPaths::isInside(fetched->path, MediaPaths::cacheFolder(MediaKind::Recording)));
    EXPECT_EQ(readFile(fetched->path).value(), bytes);

    // A second computer of the account, with folders of its own, receives the record as it stands.
    here.library->waitUntilWritten();
    computers.clear();
    AppPaths::setRootOverride(elsewhere.path());
    Computer& there = computer();
    runToCompletion(there.engine->start(user));
    waitIdle(there);
    const std::optional<MediaRecord> received = there.library->record(done.id);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->current().transcript, fetched->current().transcript);
    EXPECT_EQ(received->current().summary, done.current().summary);
    EXPECT_EQ(received->title, done.title);
    EXPECT_EQ(received->seconds, done.seconds);
    EXPECT_TRUE(MediaPaths::isInside(received->path, MediaPaths::cacheFolder(MediaKind::Recording)));
    EXPECT_FALSE(QFileInfo::exists(received->path)) << "fetched only when needed";
    computers.clear();
}

TEST_F(MediaChainAgainstBackend, ARecordingSentThroughARequestLinkIsTranscribedOnArrival)
{
    // A third engine pushes what the public upload page would: a movie with the request it answers.
    const QString path = movie(folder.path() + u"/sent/Sent.mp4"_s);
    MediaRecord sent;
    sent.id = json::newIdentifier();
    sent.date = wholeSecondsUTC(QDateTime::currentDateTimeUtc());
    sent.path = u"Sent.mp4"_s;
    sent.sender = u"Ana"_s;
    sent.request = u"k3r9x2"_s;
    FakeSyncSource outside(SyncKind::Recording);
    outside.put(sent.id, json::encode(sent.toJson(), json::Format::Compact), {{sent.current().file, path}});
    RecordingRemote senderRemote{remote};
    Sync sender(senderRemote, clock, folder.path() + u"/sender.json"_s);
    sender.registerSource(outside);
    sender.setUserID(user);
    sender.setWorkspaceID(workspace);
    sender.changed(SyncKind::Recording, sent.id);
    runToCompletion(sender.flush());
    ASSERT_EQ(outside.uploads, std::vector<QString>{sent.id});

    Computer& here = computer();
    runToCompletion(here.engine->start(user));
    ASSERT_TRUE(here.library->record(sent.id));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const std::optional<MediaRecord> now = here.library->record(sent.id);
        return now && now->current().transcript && now->title && idleOnceQuiet(here);
    }, 180000));
    const MediaRecord transcribed = *here.library->record(sent.id);
    EXPECT_EQ(said(transcribed.current().transcript), sentence);
    EXPECT_EQ(transcribed.sender, u"Ana"_s);
    EXPECT_TRUE(MediaPaths::isInside(transcribed.path, MediaPaths::cacheFolder(MediaKind::Recording)));
    // Fetched to be transcribed, the movie itself is not sent back: it is in the account already.
    EXPECT_EQ(here.remote.readsStartingWith(u"r2-put"_s), std::vector<QString>{});

    // The transcript goes back to the account for every other computer.
    const QJsonArray lines = rows()
                                 .value(u"recording/"_s + sent.id)
                                 .value(u"data"_s)
                                 .toObject()
                                 .value(u"versions"_s)
                                 .toArray()
                                 .first()[u"transcript"_s]
                                 .toArray();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first()[u"text"_s].toString(), transcribed.current().transcript->first().text);
}

}  // namespace
}  // namespace corvane::test
