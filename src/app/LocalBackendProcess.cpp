#include "app/LocalBackendProcess.h"

#include "app/BackendProcessControl.h"

#include "foundation/AppPaths.h"
#include "foundation/FileWrites.h"
#include "foundation/Log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The backend prints its port, then four key=value lines, once it listens; two more with --keep-port.
constexpr int startupLines = 5;
constexpr int keptPortLines = 2;

const QString keepPortOption = u"--keep-port"_s;

QString backendInfoPath(const QString& folder) { return folder + u"/run.info"_s; }

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of a key=value line, or empty.
QString infoValue(const QList<QByteArray>& lines, const QByteArray& key)
{
    for (const QByteArray& line : lines) {
        if (line.startsWith(key + '='))
            return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
    }
    return {};
}

constexpr std::chrono::milliseconds answerWait(2000);

bool portAnswers(int port)
{
    return BackendProcessControl::answers(port, answerWait);
}

QString logPath(const QString& folder) { return folder + u"/backend.log"_s; }

// The last line of the log after `from`, read from its tail: the log grows over days of running.
QString lastLogLine(const QString& log, qint64 from)
{
    constexpr qint64 tail = 4096;
    constexpr qsizetype longest = 300;  // shown in a card
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 start = std::max(from, file.size() - tail);
    if (start >= file.size() || !file.seek(start))
        return {};
    const QByteArray text = file.read(tail).trimmed();
    QString line = QString::fromLocal8Bit(text.mid(text.lastIndexOf('\n') + 1)).trimmed();
    line.remove(u"corvane-local-backend: "_s);
    if (line.size() > longest)
        line = line.left(longest) + u'…';
    return line;
}

QString seconds(std::chrono::milliseconds wait)
{
    return QString::number(double(wait.count()) / 1000.0, 'g', 3);
}

QString signalName(int signal)
{
    if (const char* name = ::sigabbrev_np(signal))
        return u"SIG"_s + QString::fromLatin1(name);
    return QString::number(signal);
}

// How a child of this process ended, collecting it, without waiting. A process whose main thread has
// gone can be collected only once its other threads are gone too.
enum class Collected { Now, NotYet, NotAChild };
Collected collectEnd(qint64 pid, QString* how = nullptr)
{
    if (pid <= 0)
        return Collected::NotAChild;
    siginfo_t info{};
    int result = 0;
    do {
        info = {};
        result = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return Collected::NotAChild;  // not ours, or collected already
    if (info.si_pid != pid)
        return Collected::NotYet;
    if (how && info.si_code == CLD_EXITED)
        *how = u"it exited with status %1"_s.arg(info.si_status);
    else if (how && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED))
        *how = u"it was killed by signal %1"_s.arg(signalName(info.si_status));
    return Collected::Now;
}

}  // namespace

std::optional<LocalBackendProcess::Settings> LocalBackendProcess::fromEnvironment(const QProcessEnvironment& environment)
{
    Settings settings;
    settings.program = environment.value(u"CORVANE_LOCAL_BACKEND"_s);
    if (settings.program.isEmpty())
        return std::nullopt;
    settings.dataFolder = environment.value(u"CORVANE_LOCAL_BACKEND_DATA"_s);
    if (settings.dataFolder.isEmpty()) {
        QString data = environment.value(u"XDG_DATA_HOME"_s);
        if (data.isEmpty())
            data = environment.value(u"HOME"_s) + u"/.local/share"_s;
        settings.dataFolder = data + u"/Corvane/local-backend"_s;
    }
    const QString port = environment.value(u"CORVANE_LOCAL_PORT"_s);
    // Password guessing from another local account is held back per client address. Without a port
    // asked for, the first start picks a free one and the data folder keeps it for the links.
    settings.arguments = port.isEmpty() ? QStringList{u"--port"_s, u"0"_s, keepPortOption}
                                        : QStringList{u"--port"_s, port};
    settings.arguments << u"--auth-rate-limit"_s << u"60"_s;
    const std::pair<QString, QString> passed[] = {
        {u"CORVANE_TRANSCRIPTION_URL"_s, u"--transcription-url"_s},
        {u"CORVANE_TRANSCRIPTION_KEY_FILE"_s, u"--transcription-key-file"_s},
        {u"CORVANE_CHAT_URL"_s, u"--chat-url"_s},
        {u"CORVANE_CHAT_KEY_FILE"_s, u"--chat-key-file"_s},
    };
    for (const auto& [variable, option] : passed) {
        const QString value = environment.value(variable);
        if (!value.isEmpty())
            settings.arguments << option << value;
    }
    return settings;
}

std::pair<QString, QString> LocalBackendProcess::portsUnreadableNotice(const QString& keptIn, int port)
{
    return {u"Links copied before may not open"_s,
            u"Corvane could not read the file where it keeps the port that share and request links point to, so "
            "it chose a new one: Corvane now runs on port %1, and links copied before may no longer open. What "
            "the file held is kept in %2."_s.arg(port).arg(AppPaths::shownPaths(keptIn))};
}

std::pair<QString, QString> LocalBackendProcess::portHeldNotice(int keptPort, int port)
{
    return {u"Links copied before won't open for now"_s,
            u"Another program is using port %1, where the share and request links you copied before point. "
            "Corvane runs on port %2 until that program lets port %1 go and Corvane is started again: links "
            "copied before open again then, and links copied now stop working."_s.arg(keptPort).arg(port)};
}

LocalBackendProcess::LocalBackendProcess(Settings settings) : m_settings(std::move(settings)) {}

LocalBackendProcess::~LocalBackendProcess()
{
    for (Stray& stray : m_strays) {
        delete stray.ended.data();
        if (stray.descriptor >= 0)
            ::close(stray.descriptor);
    }
}

qint64 LocalBackendProcess::folderLockHolder() const
{
    // The backend holds an exclusive flock on server.lock while it serves the folder, with its pid inside.
    const QByteArray path = QFile::encodeName(m_settings.dataFolder + u"/server.lock"_s);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    qint64 holder = 0;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
    } else {
        char text[32] = {};
        const ssize_t read = ::pread(fd, text, sizeof(text) - 1, 0);
        holder = read > 0 ? QByteArray(text, int(read)).trimmed().toLongLong() : 0;
        if (holder <= 0)
            holder = -1;  // held, by whom unknown
    }
    ::close(fd);
    return holder;
}

bool LocalBackendProcess::useInfo(const QByteArray& info)
{
    const QList<QByteArray> lines = info.split('\n');
    bool ok = false;
    const int port = lines.value(0).trimmed().toInt(&ok);
    const QString key = infoValue(lines, "publishable_key");
    if (!ok || port <= 0 || port > 65535 || key.isEmpty())
        return false;
    m_url = u"http://127.0.0.1:%1"_s.arg(port);
    m_port = port;
    m_keptPort = infoValue(lines, "kept_port").toInt();
    m_unreadablePorts = infoValue(lines, "unreadable_ports");
    const QString site = infoValue(lines, "site_url");
    const QString realtime = infoValue(lines, "realtime_url");
    m_realtimePort = QUrl(realtime).port();
    qputenv("CORVANE_BACKEND_URL", m_url.toUtf8());
    qputenv("CORVANE_PUBLISHABLE_KEY", key.toUtf8());
    qputenv("CORVANE_SITE_URL", (site.isEmpty() ? m_url : site).toUtf8());
    qputenv("CORVANE_REALTIME_HOST", (realtime.isEmpty() ? u"ws://127.0.0.1:%1"_s.arg(port) : realtime).toUtf8());
    return true;
}

LocalBackendProcess::TakeOver LocalBackendProcess::takeOver(qint64 holder, QString* error)
{
    // Held from the start: whatever is learnt of it below, and the signals that may end it, are about
    // this very process, never one that took its pid after it ended.
    const HeldProcess process(holder);
    // A backend that is still starting writes its address within moments.
    const QString& folder = m_settings.dataFolder;
    const QString infoPath = backendInfoPath(folder);
    int port = 0;
    for (QDeadlineTimer deadline(m_settings.startupWait);; QThread::msleep(50)) {
        const QByteArray info = readWhole(infoPath);
        port = info.left(info.indexOf('\n')).trimmed().toInt();
        if (port > 0 && portAnswers(port) && useInfo(info)) {
            m_pid = holder;
            m_logged = QFileInfo(logPath(folder)).size();
            return TakeOver::Used;
        }
        // A stopped one answers nothing until it is continued: no use waiting.
        if (deadline.hasExpired() || folderLockHolder() == 0 || BackendProcessControl::isStopped(holder))
            break;
    }
    if (folderLockHolder() == 0)
        return TakeOver::Freed;
    const QString pid = holder > 0 ? QString::number(holder) : u"unknown"_s;
    if (port <= 0) {
        *error = u"the data folder %1 is in use by another local backend (pid %2) whose address is unknown: stop it, "
                 "or set CORVANE_LOCAL_BACKEND_DATA to another folder"_s.arg(folder, pid);
        return TakeOver::Failed;
    }
    // A backend that serves the folder but does not answer would leave the application without a word
    // and nothing synchronised. One that Corvane started there is replaced; any other is left alone.
    const QString silence = BackendProcessControl::isStopped(holder)
                                ? u"it is stopped"_s
                                : u"no answer within %1 s"_s.arg(seconds(m_settings.startupWait));
    QString foreign;
    if (!BackendProcessControl::isStartedFor(process, m_settings.program, folder, &foreign)) {
        if (process.hasEnded() && folderLockHolder() != holder)
            return TakeOver::Freed;  // it ended meanwhile
        *error = u"the data folder %1 is in use by another local backend (pid %2) that does not answer on port %3 (%4); "
                 "Corvane leaves it alone, since %5: continue or end it, or set CORVANE_LOCAL_BACKEND_DATA to another "
                 "folder"_s.arg(folder, pid).arg(port).arg(silence, foreign);
        return TakeOver::Failed;
    }
    Log::error(u"app: the local backend (pid %1) that serves %2 does not answer on port %3 (%4); it is ended and a new "
               "one started"_s.arg(pid, folder).arg(port).arg(silence));
    if (!BackendProcessControl::end(process, stopPatience, false) || folderLockHolder() == holder) {
        *error = u"the local backend (pid %1) that serves %2 does not answer (%3) and could not be ended"_s.arg(
            pid, folder, silence);
        return TakeOver::Failed;
    }
    removeFile(infoPath);
    return TakeOver::Freed;
}

bool LocalBackendProcess::launch(const QStringList& arguments, QString* error)
{
    const QString& folder = m_settings.dataFolder;
    const QString starting = backendInfoPath(folder) + u".starting"_s;
    const QString log = logPath(folder);
    const qint64 logged = QFileInfo(log).size();
    collectStrays();
    removeFile(starting);
    // Opened here, never through a link; the process gets these very files as its output.
    const Result<int> output = openForWriting(starting, WriteOpening::Empty);
    const Result<int> errors = openForWriting(log, WriteOpening::Append);
    const auto closeAll = qScopeGuard([&] {
        for (const Result<int>* opened : {&output, &errors}) {
            if (opened->ok())
                ::close(opened->value());
        }
    });
    if (!output || !errors) {
        *error = u"cannot open the local backend's files: %1"_s.arg((output ? errors : output).error().detail);
        return false;
    }

    // A child in a session of its own: a terminal's interrupt meant for the application does not reach
    // it, and it outlives this process when the application relaunches. Being its parent, this process
    // learns how it ended (howItEnded) and collects it.
    QList<QByteArray> words{QFile::encodeName(m_settings.program), "--data", QFile::encodeName(folder)};
    for (const QString& argument : arguments)
        words << argument.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    const auto release = qScopeGuard([&] {
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    });
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, output.value(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, errors.value(), STDERR_FILENO);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    if (const int failure = ::posix_spawnp(&pid, argv.front(), &files, &attributes, argv.data(), environ);
        failure != 0) {
        *error = u"the local backend %1 could not be started: %2"_s.arg(m_settings.program,
                                                                     QString::fromLocal8Bit(std::strerror(failure)));
        return false;
    }
    m_launch = Launch{pid, logged, arguments.contains(keepPortOption) ? startupLines + keptPortLines : startupLines};
    m_launchDeadline = QDeadlineTimer(m_settings.startupWait);
    return true;
}

QString LocalBackendProcess::howEnded(qint64 pid, qint64 logged)
{
    QString how;
    if (collectEnd(pid, &how) == Collected::NotYet)
        keepCollecting(pid);  // its last threads are still going: collected as soon as they are gone
    const QString line = logged >= 0 ? lastLogLine(logPath(m_settings.dataFolder), logged) : QString();
    if (line.isEmpty())
        return how.isEmpty() ? u"it ended without a word in its log"_s : how;
    return u"%1, and the last line of its log reads \"%2\""_s.arg(how.isEmpty() ? u"it ended"_s : how, line);
}

QString LocalBackendProcess::howItEnded()
{
    return howEnded(m_pid, m_logged);
}

void LocalBackendProcess::keepCollecting(qint64 pid)
{
    if (collectEnd(pid) != Collected::NotYet)
        return;
    if (std::any_of(m_strays.begin(), m_strays.end(), [pid](const Stray& stray) { return stray.pid == pid; }))
        return;
    Stray stray{pid, BackendProcessControl::openProcess(pid), nullptr};
    if (stray.descriptor >= 0) {
        stray.ended = new QSocketNotifier(qintptr(stray.descriptor), QSocketNotifier::Read);
        QObject::connect(stray.ended, &QSocketNotifier::activated, stray.ended, [this] { collectStrays(); });
    }
    m_strays.push_back(stray);
}

void LocalBackendProcess::collectStrays()
{
    std::erase_if(m_strays, [](Stray& stray) {
        if (collectEnd(stray.pid) == Collected::NotYet)
            return false;
        // Possibly from its own signal: off at once, gone later, before its descriptor closes.
        if (stray.ended) {
            stray.ended->setEnabled(false);
            stray.ended->deleteLater();
        }
        if (stray.descriptor >= 0)
            ::close(stray.descriptor);
        return true;
    });
}

void LocalBackendProcess::endStrays()
{
    collectStrays();
    for (const Stray& stray : m_strays)
        (void)BackendProcessControl::end(stray.pid, std::chrono::milliseconds(0), true);
    collectStrays();
}

LocalBackendProcess::Relaunch LocalBackendProcess::launchState(QString* error, bool timedOut)
{
    if (!m_launch)
        return Relaunch::Failed;
    const QString& folder = m_settings.dataFolder;
    const QString starting = backendInfoPath(folder) + u".starting"_s;
    const QString log = logPath(folder);
    const Launch launch = *m_launch;
    const QByteArray info = readWhole(starting);
    const bool complete = info.count('\n') >= launch.lines;
    if (!complete && BackendProcessControl::runs(launch.pid) && !timedOut)
        return Relaunch::Starting;
    m_launch.reset();
    if (complete && useInfo(info)) {
        (void)replaceFile(starting, backendInfoPath(folder));
        m_pid = launch.pid;
        m_logged = launch.logged;
        return Relaunch::Started;
    }
    removeFile(starting);
    if (BackendProcessControl::runs(launch.pid)) {
        ::kill(pid_t(launch.pid), SIGTERM);
        keepCollecting(launch.pid);
        *error = u"the local backend did not say where it listens within %1 s; see %2"_s.arg(
            seconds(m_settings.startupWait)).arg(log);
        return Relaunch::Failed;
    }
    *error = u"the local backend did not start: %1; see %2"_s.arg(howEnded(launch.pid, launch.logged), log);
    return Relaunch::Failed;
}

bool LocalBackendProcess::start(QString* error)
{
    if (!launch(m_settings.arguments, error))
        return false;
    for (;; QThread::msleep(20)) {
        switch (launchState(error, m_launchDeadline.hasExpired())) {
        case Relaunch::Starting: continue;
        case Relaunch::Started: m_startedHere = true; return true;
        case Relaunch::Failed: return false;
        }
    }
}

bool LocalBackendProcess::relaunch(QString* error)
{
    if (m_launch)
        return true;
    // Something already serves the folder again (a backend started by hand, say): used when it
    // answers where the links point, never replaced.
    if (const qint64 holder = folderLockHolder(); holder != 0) {
        const QByteArray info = readWhole(backendInfoPath(m_settings.dataFolder));
        const int port = info.left(info.indexOf('\n')).trimmed().toInt();
        if (holder > 0 && port == m_port && portAnswers(port)) {
            m_pid = holder;
            return true;
        }
        *error = u"the data folder %1 is in use by another local backend (pid %2)"_s.arg(
            m_settings.dataFolder, holder > 0 ? QString::number(holder) : u"unknown"_s);
        return false;
    }
    // The very ports the application's address names; nothing kept moves on a restart.
    QStringList arguments;
    for (qsizetype i = 0; i < m_settings.arguments.size(); ++i) {
        const QString& argument = m_settings.arguments.at(i);
        if (argument == u"--port"_s || argument == u"--realtime-port"_s)
            ++i;
        else if (argument != keepPortOption)
            arguments << argument;
    }
    if (m_realtimePort > 0)
        arguments = QStringList{u"--realtime-port"_s, QString::number(m_realtimePort)} + arguments;
    arguments = QStringList{u"--port"_s, QString::number(m_port)} + arguments;
    m_pid = 0;
    return launch(arguments, error);
}

LocalBackendProcess::Relaunch LocalBackendProcess::relaunched(QString* error)
{
    if (!m_launch)
        return m_pid > 0 ? Relaunch::Started : Relaunch::Failed;
    const QString url = m_url;
    const Relaunch state = launchState(error, m_launchDeadline.hasExpired());
    if (state == Relaunch::Started && m_url != url) {
        // Cannot happen with the ports given; an address the client does not use would serve nothing.
        *error = u"the local backend came back on %1 instead of %2"_s.arg(m_url, url);
        m_url = url;
        return Relaunch::Failed;
    }
    return state;
}

bool LocalBackendProcess::attach(QString* error)
{
    QString ignored;
    QString& problem = error ? *error : ignored;
    if (!QDir().mkpath(m_settings.dataFolder)) {
        problem = u"cannot make the local backend's folder %1"_s.arg(m_settings.dataFolder);
        return false;
    }
    QFile::setPermissions(m_settings.dataFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Twice: a backend that another instance starts at the same moment takes the folder between the look
    // and the start.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (const qint64 holder = folderLockHolder(); holder != 0) {
            switch (takeOver(holder, &problem)) {
            case TakeOver::Used:
                Log::info(u"app: using the local backend on %1 that already serves %2"_s.arg(m_url, m_settings.dataFolder));
                return true;
            case TakeOver::Failed: return false;
            case TakeOver::Freed: break;  // ended meanwhile, or replaced: a new one starts
            }
        }
        if (start(&problem)) {
            Log::info(u"app: local backend on %1 (data in %2; e-mail links in %2/outbox.jsonl)"_s.arg(
                m_url, m_settings.dataFolder));
            return true;
        }
        if (!problem.contains(u"in use by another local backend"_s))
            return false;
    }
    return false;
}

void LocalBackendProcess::stop(std::chrono::milliseconds patience)
{
    if (m_handedOver)
        return;
    // Whatever state it is in (stopped, hung, busy): asked to end, then killed once the patience is
    // over, so Quit never leaves a backend behind that the next start would find unable to answer.
    // Nor a stray: one that ignored its SIGTERM, or a zombie.
    endStrays();
    if (m_launch) {
        // Quit while it starts again.
        const qint64 pid = m_launch->pid;
        m_launch.reset();
        if (!BackendProcessControl::end(pid, patience, true))
            keepCollecting(pid);
        removeFile(backendInfoPath(m_settings.dataFolder) + u".starting"_s);
        removeFile(backendInfoPath(m_settings.dataFolder));
        return;
    }
    if (m_pid <= 0)
        return;
    // Only the process that still holds the folder: a pid is reused once its process is gone.
    if (folderLockHolder() != m_pid) {
        m_pid = 0;
        return;
    }
    if (!BackendProcessControl::end(m_pid, patience, m_startedHere)) {
        Log::error(u"app: the local backend (pid %1) did not end, not even when killed"_s.arg(m_pid));
        return;
    }
    removeFile(backendInfoPath(m_settings.dataFolder));
    m_pid = 0;
}

}  // namespace corvane
