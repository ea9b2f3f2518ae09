#include "BuildConfig.h"

#include "app/AccountAccess.h"
#include "app/AccountGate.h"
#include "app/AppDelegate.h"
#include "app/AppMediaPageCoordinator.h"
#include "app/AppPresence.h"
#include "app/AppRouter.h"
#include "app/AppWorkspace.h"
#include "app/DesktopAppParts.h"
#include "app/LocalBackendProcess.h"
#include "app/LocalBackendWatch.h"
#include "app/MainWindow.h"
#include "app/MenuBarContent.h"
#include "app/QuitKey.h"
#include "app/QuitWhileNoteWaits.h"
#include "app/RootView.h"
#include "app/SignInHandOver.h"
#include "app/SingleInstance.h"
#include "app/TrayIcon.h"
#include "app/WindowChrome.h"
#include "app/WindowFrameMemory.h"
#include "backend/Account.h"
#include "backend/Backend.h"
#include "backend/Sync.h"
#include "capture/CaptureController.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Log.h"
#include "invocation/InvocationCoordinator.h"
#include "pages/RequestsView.h"
#include "pages/DictationPage.h"
#include "pages/DictionaryView.h"
#include "pages/IdeasPage.h"
#include "pages/MediaLibraryView.h"
#include "notetaker/NotetakerController.h"
#include "pages/NotetakerView.h"
#include "pages/PageSupport.h"
#include "pages/TasksView.h"
#include "pages/PageCoordinator.h"
#include "platform/ScreenSharePrivacy.h"
#include "platform/linux/DesktopTitleBarPreference.h"
#include "settings/SettingsView.h"
#include "ui/RasterThreads.h"

#include <QApplication>
#include <QMenu>
#include <QProcessEnvironment>
#include <QTimer>

#include <QFile>

#include <malloc.h>
#include <sys/mman.h>

#include <chrono>
#include <csignal>

using namespace Qt::StringLiterals;
using namespace corvane;

namespace {

// How long a relaunched instance waits for the one that started it to finish quitting.
constexpr int previousInstanceWait = 10000;
// By then the first window is drawn and the stores have loaded.
constexpr std::chrono::seconds settledAfterStart(5);

// The program's own code that start-up ran (building the window, the stores, the menus) stays resident
// though an idle application does not run it again: its pages go back to the system, to be read again
// from the file when a part of it runs. Its data and the libraries' pages are left alone.
void releaseStartupCode()
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return;
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // start-end perms offset device inode path
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[5] != program || fields[1].contains('w'))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        const quintptr start = range.value(0).toULongLong(nullptr, 16);
        const quintptr end = range.value(1).toULongLong(nullptr, 16);
        if (start < end)
            (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // The log goes to stderr, which may be a pipe whose reader is gone (a closed terminal, the program
    // that started an instance before a relaunch): writes there fail instead of ending the application.
    std::signal(SIGPIPE, SIG_IGN);
    // Cameras through Qt Multimedia's FFmpeg backend (V4L2 directly); the platform reads this when
    // it first loads, so before the application exists.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication application(argc, argv);
    keepRasterFillsOnOneThread();
    QApplication::setApplicationName(u"Corvane"_s);
    QApplication::setApplicationVersion(QString::fromLatin1(build::version));
    QApplication::setDesktopFileName(u"corvane"_s);
    // Closing the main window leaves the application running behind its tray icon.
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QCoreApplication::arguments().mid(1);

    // After a sign-out the old process may still be writing its stores.
    const bool relaunched = qEnvironmentVariableIsSet(AppWorkspace::relaunchedFromVariable);
    AppWorkspace::waitForPreviousInstance(previousInstanceWait);
    SingleInstance instance;
    switch (instance.claim(arguments)) {
    case SingleInstance::Role::Forwarded: return 0;
    case SingleInstance::Role::Failed: Log::error(u"app: running without the single-instance check"_s); break;
    case SingleInstance::Role::Primary: break;
    }

    // A local backend that the application runs itself: started (or found) before anything reads the
    // backend's address, left running when a sign-out relaunches the application, and started again on
    // the same ports when it ends on its own.
    std::optional<LocalBackendProcess> localBackend;
    std::optional<LocalBackendWatch> backendWatch;
    std::optional<std::pair<QString, QString>> backendNotice;  // for the main window, once it exists
    if (auto settings = LocalBackendProcess::fromEnvironment(QProcessEnvironment::systemEnvironment())) {
        localBackend.emplace(std::move(*settings));
        QString problem;
        if (!localBackend->attach(&problem)) {
            Log::error(u"app: "_s + problem);
            backendNotice = {u"The local backend did not start"_s, LocalBackendWatch::notStartedMessage(problem)};
        }
        if (localBackend->pid() > 0) {
            backendWatch.emplace(*localBackend);
            backendWatch->start();
        }
        const int kept = localBackend->keptPort();
        if (localBackend->startedHere() && kept > 0 && kept != localBackend->port()) {
            Log::error(u"app: port %1, where the links point, is held by another program; the local backend runs on "
                       "port %2 for now"_s.arg(kept).arg(localBackend->port()));
            backendNotice = LocalBackendProcess::portHeldNotice(kept, localBackend->port());
        }
        if (const QString keptIn = localBackend->unreadablePortsKeptIn(); localBackend->startedHere() && !keptIn.isEmpty()) {
            Log::error(u"app: the local backend could not read the ports kept for the links and runs on port %1 now; "
                       "what the file held is kept in %2"_s.arg(localBackend->port()).arg(keptIn));
            backendNotice = LocalBackendProcess::portsUnreadableNotice(keptIn, localBackend->port());
        }
    }

    QString handOverProblem;
    const std::optional<SignInHandOver> handOver = SignInHandOver::takeFromEnvironment(&handOverProblem);
    if (!handOverProblem.isEmpty())
        Log::error(handOverProblem);

    Defaults& defaults = Defaults::standard();
    AppWorkspace workspace([&instance, &localBackend, &backendWatch] {
        instance.release();
        if (backendWatch)
            backendWatch->stop();
        if (localBackend)
            localBackend->handOver();
    });
    DesktopAppParts parts(defaults, workspace);
    AppRouter router;
    LiveAccountAccess accountAccess(parts.account(), Backend::client().auth());
    InvocationPageCoordinator pageCoordinator(parts.coordinator());
    AppMediaPageCoordinator mediaCoordinator(parts.coordinator(), parts.capture(), Sync::shared(), &parts.recording());
    DesktopTitleBarPreference titleBarPreference;
    RootEnvironment rootEnvironment;
    rootEnvironment.titleBarSetting = titleBarSetting(titleBarPreference);
    const auto registerMainWindow = [](QWidget* window) { ScreenSharePrivacy::registerMainWindow(window); };
    rootEnvironment.registerMainWindow = registerMainWindow;
    // A section's page is made afresh each time it is shown.
    rootEnvironment.pages = [&parts, &pageCoordinator, &mediaCoordinator, &defaults](AppSection section,
                                                                                     QWidget* parent) -> QWidget* {
        InvocationCoordinator& coordinator = parts.coordinator();
        switch (section) {
        case AppSection::Dictation: return new DictationView(coordinator.dictations(), pageCoordinator, parent);
        case AppSection::Ideas: return new IdeasView(coordinator.ideas(), pageCoordinator, parent);
        case AppSection::Tasks: {
            auto* page = new TasksView(coordinator.tasks(), defaults, Clock::system(),
                                       pageCoordinator.keyLabels(ShortcutAction::Task),
                                       pageCoordinator.dictationFormatter(), parent);
            QObject::connect(&pageCoordinator, &PageCoordinator::shortcutsChanged, page, [page, &pageCoordinator] {
                page->setShortcutKeys(pageCoordinator.keyLabels(ShortcutAction::Task));
            });
            QObject::connect(&pageCoordinator, &PageCoordinator::dictationChoiceChanged, page,
                             [page, &pageCoordinator] { page->setFormatter(pageCoordinator.dictationFormatter()); });
            return page;
        }
        case AppSection::Dictionary: return new DictionaryView(coordinator.dictionary(), parent);
        case AppSection::Screenshot:
            return new MediaLibraryView(parts.screenshots(), mediaCoordinator, Clock::system(), parent);
        case AppSection::Recording:
            return new MediaLibraryView(parts.recordings(), mediaCoordinator, Clock::system(), parent);
        case AppSection::Requests:
            return new RequestsView(parts.requestLinks(), mediaCoordinator, Clock::system(), Backend::shareBase(), parent);
        case AppSection::Settings: return new SettingsView(parts.settingsEnvironment(), parent);
        case AppSection::Notetaker:
            return new NotetakerView(parts.meetings(), parts.notetakerController(),
                                     SummaryTab::Services{Clock::system(), &corvane::page::copyPlainText, {}}, parent);
        }
        Q_UNREACHABLE();
        return nullptr;
    };
    MainWindow window(router, accountAccess, std::move(rootEnvironment));
    if (relaunched)
        window.takeOverStyledWindow(registerMainWindow);
    new WindowFrameMemory(&window, defaults);  // where the window was left last time
    parts.setMainWindow(&window);
    AppPresence::setMainWindow(&window);
    AppDelegate delegate(parts, router);
    TrayIcon tray(parts.account(), parts.coordinator(), router, [&parts] { parts.showMainWindow(); }, parts.notetaker());
    tray.followRecording(parts.recording());
    useSettings(tray.content().commands(), [&delegate](SettingsPage page) { delegate.openSettings(page); });
    // A note waiting for room on the disk would be left unwritten: Quit asks first, from the tray menu
    // and from Ctrl+Q in the main window and the notes panel alike.
    const auto quit = [&parts, &window] {
        const NotetakerController& notetaker = parts.notetakerController();
        askBeforeQuit(
            &window, parts.meetings(), [&parts] { parts.showMainWindow(); }, [] { QCoreApplication::quit(); },
            [&notetaker](const QString& id) { return notetaker.runningNoteID() == id && notetaker.keepsNothing(); });
    };
    tray.content().commands().quit = quit;
    QuitKey quitKey(quit);
    quitKey.addWindow(window);
    quitKey.addWindow(*tray.content().menu());
    parts.setNotesPanelMade([&quitKey](QWidget& panel) { quitKey.addWindow(panel); });

    QObject::connect(&delegate, &AppDelegate::accountLinkFailed, window.gate(),
                     [&window](const QString& message) { window.gate()->accountLinkFailed(message); });
    QObject::connect(&instance, &SingleInstance::received, &delegate, &AppDelegate::handleLaunchArguments);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    QObject::connect(&parts.coordinator(), &InvocationCoordinator::accessibilityGrantedChanged, &delegate,
                     [&parts] {
                         if (parts.coordinator().accessibilityGranted())
                             Log::info(u"app: listening for shortcuts"_s);
                     });
    if (handOver) {
        auto pending = std::make_shared<bool>(true);
        QObject::connect(&parts.account(), &Account::statusChanged, &delegate,
                         [&parts, handOver = *handOver, pending](Account::Status status) {
                             if (status == Account::Status::Loading || !*pending)
                                 return;
                             *pending = false;
                             if (status == Account::Status::SignedIn) {
                                 if (!parts.account().user() || parts.account().user()->email != handOver.email)
                                     Log::info(u"app: another account's session is stored; CORVANE_EMAIL is not used"_s);
                                 return;
                             }
                             (void)handOver.run(parts.account(), Backend::client().auth());
                         });
    }

    if (backendWatch) {
        // Quitting stops the backend on purpose: from here on its end is not a fault.
        QObject::connect(&application, &QCoreApplication::aboutToQuit, &*backendWatch, &LocalBackendWatch::stop);
        // What waited for the backend goes as soon as it answers again, not at the sync's next retry.
        QObject::connect(&*backendWatch, &LocalBackendWatch::restarted, &Sync::shared(), &Sync::backendReturned);
        const QString stopped = u"The local backend stopped"_s;
        QObject::connect(&*backendWatch, &LocalBackendWatch::gaveUp, &window,
                         [&window, &parts, stopped](const QString& message) {
                             window.showNotice(stopped, message);
                             parts.showMainWindow();
                         });
        // Back after all (restarted() resumes the synchronisation): the card no longer holds.
        QObject::connect(&*backendWatch, &LocalBackendWatch::backAgain, &window,
                         [&window, stopped] { window.withdrawNotice(stopped); });
    }
    if (backendNotice)
        window.showNotice(backendNotice->first, backendNotice->second);

    window.show();
    delegate.applicationDidFinishLaunching();
    delegate.openUrls(arguments);
    // Start-up frees much of what it built on the way (layouts, font lookups, the stores' first reads):
    // the free pages go back to the system once, rather than staying with an idle application.
    QTimer::singleShot(settledAfterStart, [] {
        malloc_trim(0);
        releaseStartupCode();
    });
    const int status = QApplication::exec();
    // Requests still in flight end now, while the stores and the sync that wait on them still exist.
    Backend::client().dropRequests();
    if (backendWatch)
        backendWatch->stop();
    if (localBackend)
        localBackend->stop();
    return status;
}
