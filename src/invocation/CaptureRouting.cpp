// The coordinator as the switchboard of the screen: what the screenshot and recording engines report
// becomes pill toasts and media library items (compressed, with a copied link), and the media pages'
// requests for new versions reach the engines or the file dialogs.
#include "invocation/InvocationCoordinator.h"

#include "backend/LinkCopy.h"
#include "foundation/Defaults.h"
#include "foundation/FileMoves.h"
#include "foundation/FileWrites.h"
#include "foundation/Log.h"
#include "invocation/CaptureEngine.h"
#include "invocation/HotkeyMonitor.h"
#include "invocation/RecordingEngine.h"
#include "library/MediaLibrary.h"
#include "ui/CopyLink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

constexpr std::chrono::milliseconds screenshotToast{2000};
constexpr std::chrono::milliseconds recordingToast{2500};
constexpr std::chrono::milliseconds failureToast{3000};

bool isMovie(const QString& path)
{
    return QFileInfo(path).suffix().toLower() == u"mp4"_s;
}

bool isOfType(const QMimeType& type, const QString& prefix)
{
    if (type.name().startsWith(prefix))
        return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.cbegin(), ancestors.cend(), [&prefix](const QString& name) { return name.startsWith(prefix); });
}

// A free name in folder for an uploaded file: its name without extension, each "/", ":" and "\"
// made a "-", then " 2", " 3", … while the name is taken.
QString uploadTarget(const QString& folder, const QString& source, const QString& extension)
{
    QString base = QFileInfo(source).completeBaseName();
    for (const QChar separator : {u'/', u':', u'\\'})
        base.replace(separator, u'-');
    const QDir directory(folder);
    QString candidate = directory.filePath(base + u'.' + extension);
    for (int counter = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++counter)
        candidate = directory.filePath(u"%1 %2.%3"_s.arg(base).arg(counter).arg(extension));
    return candidate;
}

// Copies into a file that must not exist yet; a half copy is removed.
bool copyToNewFile(const QString& source, const QString& destination)
{
    return copyExclusive(source, destination, 0666).ok();
}

QCoro::Task<> compressAndRelease(QPointer<MediaLibrary> library,
                                 std::function<QCoro::Task<Result<Done>>(QString, QString)> compress, QString id,
                                 QString path, bool logsFailure)
{
    if (compress) {
        const Result<Done> compressed = co_await compress(path, path);
        if (!compressed.ok() && logsFailure)
            Log::error(u"sync: compressão falhou, sobe o original: "_s + compressed.error().detail);
    }
    if (library)
        library->finishProcessing(id);
}

QCoro::Task<> copyLinkOf(QPointer<InvocationCoordinator> self, Clock& clock, QPointer<MediaLibrary> library,
                         MediaRecord record, std::optional<QString> place, QString stopReason,
                         std::function<void(QString, std::optional<std::chrono::milliseconds>)> toast)
{
    if (!library)
        co_return;
    // A recording that stopped by itself says why first: this message takes the place of the one that did.
    const QString why = stopReason.isEmpty() ? QString() : stopReason + u". "_s;
    // Stays until the outcome replaces it, which CopyLink's deadline bounds; a link made at once
    // replaces it before it is drawn.
    toast(why + CopyLink::making(), {});
    // Each argument named: g++ 12 destroys a temporary of a co_await's expression twice.
    LinkCopy::Making making = library->shareLink(record);
    QString what = u"link"_s;
    const LinkCopy::Copy copy = co_await LinkCopy::whenMade(clock, std::move(making), std::move(what));
    if (!self)
        co_return;
    QString message = why + CopyLink::later(LinkCopy::stateOf(copy.outcome));
    if (!copy.copied()) {
        toast(message, failureToast);
        co_return;
    }
    if (place)
        message += u" Saved to "_s + QFileInfo(*place).dir().dirName() + u'.';
    toast(message, recordingToast);
}

QCoro::Task<> importVersion(QPointer<InvocationCoordinator> self, QPointer<MediaLibrary> library,
                            std::function<QCoro::Task<Result<Done>>(QString, QString)> compress, QString source,
                            QString target, QString id, std::function<void(QString, std::chrono::milliseconds)> toast)
{
    const QString name = QFileInfo(source).fileName();
    Result<Done> imported = compress ? co_await compress(source, target)
                                     : Result<Done>(Error{ErrorCode::Storage, u"no compressor"_s});
    if (!self)
        co_return;
    if (!imported.ok()) {
        Log::error(u"sync: upload de "_s + name + u" falhou: "_s + imported.error().detail);
        toast(u"Couldn't upload "_s + name, failureToast);
        co_return;
    }
    // Only a complete file becomes the record's version.
    if (library) {
        library->addVersion(id, target);
        library->finishProcessing(id);
    }
}

}  // namespace

void InvocationCoordinator::installCaptureRouting()
{
    QPointer self(this);
    // Only engines that can want Escape ask; it is withheld from the applications while one does.
    if (m_env.capture || m_env.recording)
        m_hotkey->setWantsEscape([self] { return self && self->wantsEscape(); });
    if (m_env.capture) {
        m_env.capture->setOnFeedback([self](const QString& text) {
            if (self)
                self->showToast(text, screenshotToast);
        });
        m_env.capture->setOnSaved([self](const QString& path, const std::optional<QString>& app) {
            if (self)
                self->screenshotSaved(path, app);
        });
    }
    if (!m_env.recording)
        return;
    m_env.recording->setOnFeedback([self](const QString& text) {
        if (self)
            self->showToast(text, recordingToast);
    });
    m_env.recording->watchCameras();
    m_env.recording->setOnSaved([self](const QString& path, const QString& stopReason) {
        if (self)
            self->recordingSaved(path, stopReason);
    });
    // Nothing was saved: the request for a new version ends with it.
    m_env.recording->setOnClosedWithoutSaving([self] {
        if (self)
            self->m_recordingVersionOf.reset();
    });
    // A toolbar opened from a menu holds Escape as one opened by its shortcut does.
    m_env.recording->setOnEscapeWishChanged([self] {
        if (self)
            self->m_hotkey->wantsEscapeChanged();
    });
}

void InvocationCoordinator::importEarlierCaptures()
{
    const QString captureFolder = m_env.capture ? m_env.capture->folder() : QString();
    if (m_env.recordings) {
        QStringList folders;
        if (m_env.recording)
            folders << m_env.recording->folder();
        if (!captureFolder.isEmpty())
            folders << captureFolder;
        folders << MediaLibrary::fallbackFolder(MediaKind::Recording);
        m_env.recordings->importExisting(folders);
    }
    if (m_env.screenshots) {
        QStringList folders;
        if (!captureFolder.isEmpty())
            folders << captureFolder;
        folders << MediaLibrary::fallbackFolder(MediaKind::Screenshot);
        m_env.screenshots->importExisting(folders);
    }
}

void InvocationCoordinator::screenshotSaved(const QString& path, const std::optional<QString>& app)
{
    if (!m_env.screenshots) {
        Log::info(u"capture: saved "_s + path + (app ? u" of "_s + *app : QString()));
        return;
    }
    if (const std::optional<QString> id = std::exchange(m_screenshotVersionOf, std::nullopt)) {
        // A screenshot needs no preparation: the version is ready at once. It keeps its own title.
        m_env.screenshots->addVersion(*id, path);
        m_env.screenshots->finishProcessing(*id);
        return;
    }
    const std::optional<MediaRecord> record = m_env.screenshots->add(path, false);
    if (record && app)
        m_env.screenshots->nameAfterApp(record->id, *app);
}

void InvocationCoordinator::recordingSaved(const QString& path, const QString& stopReason)
{
    MediaLibrary* library = m_env.recordings;
    if (!library) {
        Log::info(u"recording: saved "_s + path);
        return;
    }
    const bool movie = isMovie(path);
    if (const std::optional<QString> id = std::exchange(m_recordingVersionOf, std::nullopt)) {
        library->addVersion(*id, path);
        // On the way out there is no time to compress: the version is filed as it is.
        compressThenRelease(*id, path, false);
        return;
    }
    const std::optional<MediaRecord> record = library->add(path, movie && !m_quitting);
    if (!record || m_quitting)
        return;
    if (m_env.recording && m_env.recording->copiesToClipboard()) {
        // A place is named only where the file really went: the folder may have been unusable.
        const bool inFolder = m_env.recording->savesToFile() &&
                              QDir::cleanPath(QFileInfo(path).absolutePath()) ==
                                  QDir::cleanPath(QFileInfo(m_env.recording->folder()).absoluteFilePath());
        copyLink(*record, inFolder ? std::optional(path) : std::nullopt, stopReason);
    }
    if (movie)
        compressThenRelease(record->id, path, true);
}

void InvocationCoordinator::compressThenRelease(const QString& id, const QString& path, bool logsFailure)
{
    const bool compresses = isMovie(path) && !m_quitting;
    (void)compressAndRelease(QPointer(m_env.recordings), compresses ? m_env.compress : decltype(m_env.compress){}, id,
                             path, logsFailure);
}

void InvocationCoordinator::copyLink(const MediaRecord& record, const std::optional<QString>& place,
                                     const QString& stopReason)
{
    QPointer self(this);
    (void)copyLinkOf(self, m_env.clock, QPointer(m_env.recordings), record, place, stopReason,
                     [self](const QString& message, std::optional<std::chrono::milliseconds> lifetime) {
                         if (self)
                             self->showToast(message, lifetime);
                     });
}

void InvocationCoordinator::captureVersion(const QString& screenshotID)
{
    if (m_current || !m_env.capture)
        return;
    m_screenshotVersionOf = screenshotID;
    (void)runCaptureVersion();
    m_hotkey->wantsEscapeChanged();  // the selection holds Escape
}

QCoro::Task<> InvocationCoordinator::runCaptureVersion()
{
    QPointer self(this);
    co_await m_env.capture->area();
    // Saved or not, the request ends with the capture.
    if (self)
        self->m_screenshotVersionOf.reset();
}

void InvocationCoordinator::recordVersion(const QString& recordingID)
{
    if (!m_env.recording || !m_env.recording->isIdle())
        return;
    m_recordingVersionOf = recordingID;
    m_env.recording->toggle();
}

void InvocationCoordinator::uploadVersion(const QString& recordingID)
{
    const std::optional<QString> source =
        m_env.chooseUpload ? m_env.chooseUpload(UploadKind::Recording) : chooseUpload(UploadKind::Recording);
    if (source)
        importMedia(*source, recordingID);
}

void InvocationCoordinator::importMedia(const QString& source, const QString& recordingID)
{
    if (!m_env.recordings)
        return;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(source);
    const bool audio = isOfType(type, u"audio/"_s);
    const QString folder = m_env.recording && m_env.recording->savesToFile()
                               ? m_env.recording->folder()
                               : MediaLibrary::fallbackFolder(MediaKind::Recording);
    QDir().mkpath(folder);  // a failure shows in the copy or compression that follows
    const QString target = uploadTarget(folder, source, audio ? QFileInfo(source).suffix() : u"mp4"_s);
    showToast(u"Uploading the new version…"_s, recordingToast);
    QPointer self(this);
    (void)importVersion(self, QPointer(m_env.recordings), m_env.compress, source, target, recordingID,
                        [self](const QString& message, std::chrono::milliseconds lifetime) {
                            if (self)
                                self->showToast(message, lifetime);
                        });
}

void InvocationCoordinator::uploadScreenshotVersion(const QString& screenshotID)
{
    if (!m_env.screenshots)
        return;
    const std::optional<QString> source =
        m_env.chooseUpload ? m_env.chooseUpload(UploadKind::Screenshot) : chooseUpload(UploadKind::Screenshot);
    if (!source)
        return;
    const QString name = QFileInfo(*source).fileName();
    // By its content, not its name: a file that is no picture never becomes a screenshot.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(*source, QMimeDatabase::MatchContent);
    const bool image = type.inherits(u"image/png"_s) || type.inherits(u"image/jpeg"_s);
    const QString folder = m_env.capture && m_env.capture->savesToFile()
                               ? m_env.capture->folder()
                               : MediaLibrary::fallbackFolder(MediaKind::Screenshot);
    QDir().mkpath(folder);
    const QString target = uploadTarget(folder, *source, QFileInfo(*source).suffix().toLower());
    if (!image || !copyToNewFile(*source, target)) {
        Log::error(u"sync: upload de "_s + name + u" falhou"_s);
        showToast(u"Couldn't upload "_s + name, failureToast);
        return;
    }
    m_env.screenshots->addVersion(screenshotID, target);
    m_env.screenshots->finishProcessing(screenshotID);
    showToast(u"Uploading the new version…"_s, recordingToast);
}

void InvocationCoordinator::saveRecordingBeforeQuit()
{
    m_quitting = true;
    if (m_env.recording)
        m_env.recording->saveBeforeQuit();
}

}  // namespace corvane
