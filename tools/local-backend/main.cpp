// corvane-local-backend: the hosted backend's auth, REST, storage and function APIs on loopback, for
// tests and offline use. See Options::usage() for the command line.

#include "auth/AuthStore.h"
#include "Options.h"
#include "Server.h"
#include "Services.h"
#include "auth/Gateway.h"
#include "auth/Jwt.h"
#include "data/DataFolder.h"
#include "data/Database.h"
#include "data/KeptPorts.h"
#include "data/Outbox.h"
#include "data/Timestamp.h"
#include "foundation/FileMoves.h"
#include "foundation/FileWrites.h"
#include "share/RecordingQueue.h"
#include "speech/SpeechService.h"
#include "storage/ObjectStore.h"

#include <QDir>
#include <QStringList>
#include <QUrl>

#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>

using namespace corvane::localbackend;

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "corvane-local-backend: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// Records an assistant client's grant for a user, for the settings screen's list of connected clients.
int recordGrant(Database& database, const Options::Grant& grant)
{
    const auto lock = database.lock();
    AuthStore store(database);
    const auto user = store.userByEmail(grant.email);
    if (!user)
        return fail(QStringLiteral("no user with the address %1").arg(grant.email));
    Database::Transaction transaction(database);
    const QString clientId = store.addGrant(user->id, grant.clientName, grant.clientUri, grant.scopes, nowMicros());
    transaction.commit();
    std::printf("%s\n", clientId.toUtf8().constData());
    return 0;
}

// Temporary files of uploads, and of received recordings being rewritten, that a previous run did
// not finish.
void removeUnfinishedUploads(const QString& blobFolder)
{
    QDir folder(blobFolder);
    for (const QString& name : folder.entryList({QStringLiteral("upload-*")}, QDir::Files))
        corvane::removeFile(folder.filePath(name));
    for (const QString& name : folder.entryList({QStringLiteral("received-*")}, QDir::Dirs | QDir::NoDotAndDotDot))
        corvane::removeTree(folder.filePath(name));
}

Micros lastSyncedAt(Database& database)
{
    const auto lock = database.lock();
    Statement query = database.prepare(QStringLiteral("SELECT MAX(synced_at) FROM items"));
    return query.step() && !query.isNull(0) ? query.integer(0) : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Large passing buffers (a forwarded reply, request bodies) go back to the system once freed. By
    // default glibc raises this bound to the largest block freed so far and keeps later ones in its
    // heaps, so one large reply left the server tens of megabytes larger for good.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QString error;
    const auto options = Options::parse(arguments, &error);
    if (!options)
        return fail(error);
    if (sodium_init() < 0)
        return fail(QStringLiteral("libsodium cannot start"));

    // A client that hangs up mid-reply must not end the process; SIGTERM and SIGINT are taken by one
    // thread (below) so that every other thread, the server's pool included, inherits them blocked.
    std::signal(SIGPIPE, SIG_IGN);
    ::umask(077);  // the database, objects and outbox are private to this user
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const auto folder = DataFolder::open(options->dataPath, &error);
    if (!folder)
        return fail(error);
    // A maintenance run shares the folder with a running server; a second server may not.
    std::unique_ptr<FolderLock> folderLock;
    if (!options->grant && !(folderLock = FolderLock::take(folder->path(), &error)))
        return fail(error);
    const auto database = Database::open(folder->databasePath(), &error);
    if (!database)
        return fail(error);
    if (options->grant)
        return recordGrant(*database, *options->grant);
    removeUnfinishedUploads(folder->blobFolder());

    const Jwt jwt(folder->jwtSecret());
    const Gateway gateway(folder->publishableKey(), jwt);
    CommitClock commitClock;
    commitClock.seed(lastSyncedAt(*database));
    ObjectStore objects(*database, folder->blobFolder());
    Outbox outbox(folder->outboxPath());
    // Before anything is served: a stop in the middle of a commit left files that no object names.
    if (const int unnamed = objects.removeUnnamedFiles(); unnamed > 0)
        std::fprintf(stderr, "corvane-local-backend: removed %d stored files that no object named (left by a stop "
                             "in the middle of storing them)\n", unnamed);
    RecordingQueue recordings(*database, objects, commitClock, folder->blobFolder(), options->keepUploadsAsSent);

    // The ports this folder's links point at, when it keeps them.
    Options chosen = *options;
    QString unreadable;
    const std::optional<KeptPorts> kept = options->keepPort ? KeptPorts::read(folder->path(), &unreadable) : std::nullopt;
    // A file it cannot read is said and kept aside, never silently replaced: the links made on its ports
    // stop opening, and someone may want those ports back. When it cannot be moved it stays as it is,
    // and this run alone gets free ports.
    bool keepNewPorts = options->keepPort && !kept;
    QString unreadableKeptIn;
    if (!unreadable.isEmpty()) {
        unreadableKeptIn = KeptPorts::setAside(folder->path(), &error);
        if (unreadableKeptIn.isEmpty()) {
            keepNewPorts = false;
            unreadableKeptIn = KeptPorts::path(folder->path());
            std::fprintf(stderr, "corvane-local-backend: the kept ports in %s cannot be read (%s) nor moved aside (%s); "
                                 "they stay as they are and this run listens on other ports\n",
                         unreadableKeptIn.toLocal8Bit().constData(), unreadable.toLocal8Bit().constData(),
                         error.toLocal8Bit().constData());
        } else {
            std::fprintf(stderr, "corvane-local-backend: the kept ports in %s cannot be read (%s); what it held is kept "
                                 "in %s, and new ports are kept\n",
                         KeptPorts::path(folder->path()).toLocal8Bit().constData(), unreadable.toLocal8Bit().constData(),
                         unreadableKeptIn.toLocal8Bit().constData());
        }
        std::fflush(stderr);
    }
    if (kept) {
        chosen.port = kept->http;
        chosen.realtimePort = kept->realtime;
    }

    SpeechService speech(chosen, jwt);
    if (!speech.start(&error))
        return fail(error);

    Server server;
    int port = server.bind(chosen.port);
    // Another program holds the kept port: a free one serves this run, and the kept one stays kept.
    if (port < 0 && kept)
        port = server.bind(0);
    if (port < 0)
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(chosen.port));
    if (keepNewPorts) {
        const KeptPorts first{port, QUrl(speech.realtimeUrl()).port()};
        if (!first.write(folder->path(), &error))
            std::fprintf(stderr, "corvane-local-backend: %s\n", error.toLocal8Bit().constData());
    }
    const QString baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    Services services{chosen,  *folder, *database, jwt,     gateway, commitClock,
                      objects, outbox,  speech,    baseUrl, options->siteUrl.isEmpty() ? baseUrl : options->siteUrl,
                      recordings};
    server.install(services);
    recordings.start();

    // The first line is the port alone; the rest are key=value lines that scripts and tests read.
    std::printf("%d\npublishable_key=%s\nsite_url=%s\nurl=%s\nrealtime_url=%s\n", port,
                services.folder.publishableKey().toUtf8().constData(), services.siteUrl.toUtf8().constData(),
                baseUrl.toUtf8().constData(), speech.realtimeUrl().toUtf8().constData());
    if (options->keepPort) {
        std::printf("kept_port=%d\nunreadable_ports=%s\n", kept ? kept->http : port,
                    unreadableKeptIn.toUtf8().constData());
    }
    std::fflush(stdout);

    std::thread signalWaiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // The media programs first: no request worker waits on them, and none outlives the stop.
        recordings.halt();
        server.stop();
    });
    const bool served = server.run();
    pthread_kill(signalWaiter.native_handle(), SIGTERM);  // wakes the waiter if serving ended by itself
    signalWaiter.join();
    recordings.stop();
    speech.stop();
    return served ? 0 : fail(QStringLiteral("the server stopped unexpectedly"));
}
