/*
 * Drives launch, sign-in, links and quit through AppParts. Launch starts the desktop parts,
 * registers the sync sources and sets the hooks before it starts the account; the signed-in hook
 * then starts the services once and the sync for the user. Callbacks that come back to this object
 * hold a QPointer to it and do nothing once it is gone.
 */
#include "app/AppDelegate.h"

#include "app/AppParts.h"
#include "app/AppRouter.h"
#include "app/NotetakerControl.h"
#include "backend/SyncSource.h"
#include "foundation/Log.h"

#include <QCoreApplication>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace corvane {

AppDelegate::AppDelegate(AppParts& parts, AppRouter& router, QObject* parent)
    : QObject(parent), m_parts(parts), m_router(router)
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    m_parts.startUpdater();
    m_parts.startScreenSharePrivacy();
    m_parts.installTerminationSignal([] { QCoreApplication::quit(); });
    if (m_parts.showInDock())
        m_parts.applyDock();
    m_parts.activate();
    // Registered before the account starts, so the sources are in place when a sign-in leads to
    // startSync().
    for (SyncSource* source : m_parts.syncSources())
        m_parts.registerSyncSource(*source);
    QPointer guard(this);
    m_parts.observeRemoteSettings([guard] {
        if (guard)
            guard->remotePreferencesChanged();
    });
    m_parts.setSignedInHook([guard] {
        if (guard)
            guard->signedIn();
    });
    // Comes last, so that a sign-in it reports finds the hook already set.
    m_parts.startAccount();
}

void AppDelegate::remotePreferencesChanged()
{
    m_parts.reloadCoordinatorPreferences();
    if (NotetakerControl* notetaker = m_parts.notetaker())
        notetaker->reloadPreferences();
    m_parts.reapplyScreenSharePrivacy();
}

void AppDelegate::signedIn()
{
    const std::optional<QUuid> user = m_parts.signedInUser();
    Log::info(u"sync: login: "_s + (user ? user->toString(QUuid::WithoutBraces).toUpper() : u"sem user"_s));
    // Services start even when no user is known; only the sync below needs one.
    startServices();
    if (!user)
        return;
    // If A was synced and A signs in again, the ids match and sync starts again. If B signs in,
    // the process relaunches while m_syncedUser still holds A, and startSync() is not reached.
    if (m_syncedUser && *m_syncedUser != *user) {
        // The stores still hold the other account's records; syncing them now would upload them into
        // this account. A fresh process starts from the new user's own state, as sign-out does.
        Log::info(u"sync: another user signed in; starting afresh"_s);
        m_parts.relaunch();
        return;
    }
    m_syncedUser = user;
    m_parts.startSync(*user);
}

void AppDelegate::startServices()
{
    if (m_servicesStarted)
        return;
    // Set once and not cleared here, so a later sign-in does not start the coordinator and
    // meetings again.
    m_servicesStarted = true;
    m_parts.startCoordinator();
    // The lambdas capture the parts object through this reference, not through this delegate, so
    // the parts must outlive the callbacks.
    AppParts& parts = m_parts;
    if (NotetakerControl* notetaker = parts.notetaker())
        notetaker->setPreferredMicrophone([&parts] { return parts.microphoneUID(); });
    parts.setNoteIsRecording([&parts] {
        NotetakerControl* notetaker = parts.notetaker();
        // A null notetaker counts as not recording.
        return notetaker && notetaker->state() == NotetakerControl::State::Recording;
    });
    parts.setRecordingDefaultMicrophone([&parts] { return parts.microphoneUID(); });
    QPointer guard(this);
    if (NotetakerControl* notetaker = parts.notetaker()) {
        notetaker->setOpenSettings([guard] {
            if (guard)
                guard->openSettings(SettingsPage::Notetaker);
        });
    }
    parts.setOnNotetaker([&parts] {
        if (NotetakerControl* notetaker = parts.notetaker())
            notetaker->startOrShow();
    });
    parts.setRecordingOpenSettings([guard] {
        if (guard)
            guard->openSection(AppSection::Settings);
    });
    parts.startMeetings();
}

void AppDelegate::openSection(AppSection section)
{
    // The section is set first, so the window comes up already on it.
    m_router.setSection(section);
    m_parts.showMainWindow();
}

void AppDelegate::openSettings(SettingsPage page)
{
    m_parts.setSettingsPage(page);
    openSection(AppSection::Settings);
}

bool AppDelegate::isAppLink(const QString& text)
{
    // Case-sensitive on purpose: QUrl lower-cases schemes, so the text is checked before parsing.
    return text.startsWith(u"corvane:"_s);
}

void AppDelegate::openUrls(const QStringList& urls)
{
    for (const QString& text : urls) {
        if (!isAppLink(text))
            continue;
        // Strict mode rejects a malformed link instead of repairing it; the loop then goes on to
        // the next one.
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid())
            continue;
        m_parts.activate();
        handleLink(url);  // runs on by itself; each link is handled on its own
    }
}

void AppDelegate::handleLaunchArguments(const QStringList& arguments)
{
    if (arguments.isEmpty()) {
        m_parts.showMainWindow();
        return;
    }
    openUrls(arguments);
}

QCoro::Task<> AppDelegate::handleLink(QUrl url)
{
    // The delegate may be destroyed while the link is being handled, so the guard is taken before
    // the wait and checked before the signal. The URL is taken by value because the coroutine
    // outlives the caller's loop variable.
    QPointer guard(this);
    const std::optional<QString> message = co_await m_parts.handleLink(url);
    if (guard && message)
        Q_EMIT accountLinkFailed(*message);
}

void AppDelegate::applicationWillTerminate()
{
    // First: the saved recording becomes a library record, which the flush then writes.
    m_parts.saveRecordingForQuit();
    m_parts.flushPendingEdits();
    if (NotetakerControl* notetaker = m_parts.notetaker())
        notetaker->finishNote(quitReason);
    m_parts.prepareCoordinatorForQuit();
}

}  // namespace corvane
