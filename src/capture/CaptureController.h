#pragma once

#include "capture/AreaSelection.h"
#include "capture/ScreenCapture.h"
#include "capture/TargetPicker.h"
#include "invocation/CaptureEngine.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QMimeData;

namespace corvane {

class Clock;
class Defaults;
class ScreenSource;

// Takes a screenshot of a dragged area, a window or a screen and delivers it: the shutter, the PNG
// on the clipboard when copying is on, the file in the user's folder or the library's, the saved
// callback and one feedback sentence. Holds the three screenshot settings. One request at a time.
// Main thread only; the file is written on a pool thread.
class CaptureController final : public QObject, public CaptureEngine {
    Q_OBJECT

public:
    struct Environment {
        Defaults& defaults;
        Clock& clock;
        ScreenSource& source;
        // Where screenshots go while saving to the user's folder is off.
        QString libraryFolder;
        // Replaced by tests; the defaults are the desktop's.
        std::function<void()> shutter;
        std::function<void(QMimeData*)> clipboard;  // takes ownership
        std::function<QByteArray(const QImage&)> encodePNG;
        // Asks the user for a folder, starting at the given one; none when cancelled.
        std::function<std::optional<QString>(const QString& start)> chooseDirectory = {};
    };

    explicit CaptureController(Environment environment, QObject* parent = nullptr);
    ~CaptureController() override;

    [[nodiscard]] bool copiesToClipboard() const { return m_copiesToClipboard; }
    [[nodiscard]] bool savesToFile() const override { return m_savesToFile; }
    [[nodiscard]] QString folder() const override { return m_folder; }
    void setCopiesToClipboard(bool on);
    void setSavesToFile(bool on);
    // Asks for a folder; a chosen one becomes `folder` and switches saving to it on.
    void chooseFolder();
    void setFolder(const QString& path);
    void reloadPreferences() override;

    void setOnFeedback(Feedback feedback) override { m_onFeedback = std::move(feedback); }
    void setOnSaved(Saved saved) override { m_onSaved = std::move(saved); }

    // Each returns at once and runs the request on; see area(), screen() and window().
    void captureArea() override;
    void captureScreen() override;
    void captureWindow() override;
    [[nodiscard]] bool isPicking() const override;
    void cancelPicking() override;

    // The requests, for callers that wait for their end (complete, abandoned or refused).
    [[nodiscard]] QCoro::Task<> area() override;
    [[nodiscard]] QCoro::Task<> screen();
    [[nodiscard]] QCoro::Task<> window();

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] AreaSelection& selection() { return *m_selection; }
    [[nodiscard]] TargetPicker& picker() { return *m_picker; }

    // A file in folder that does not exist yet: "<prefix> yyyy-MM-dd at HH.mm.ss.<extension>", then
    // " (2)", " (3)", … before the extension. The time is `now` in the local zone, in digits that no
    // locale changes.
    [[nodiscard]] static QString nextFileURL(const QString& folder, const QString& prefix, const QString& extension,
                                             const QDateTime& now);
    // Creates the folder and a new file named as nextFileURL does, never opening one that exists (one
    // that appears meanwhile takes the next counter), and writes data. The path, or none on failure.
    [[nodiscard]] static std::optional<QString> writeNewFile(const QString& folder, const QString& prefix,
                                                             const QString& extension, const QDateTime& now,
                                                             const QByteArray& data);
    // XDG Pictures/"Screenshots" when it exists, else the desktop folder.
    [[nodiscard]] static QString systemScreenshotFolder();

Q_SIGNALS:
    void copiesToClipboardChanged(bool on);
    void savesToFileChanged(bool on);
    void folderChanged(const QString& path);

private:
    [[nodiscard]] QCoro::Task<> capture(std::uint32_t display, std::optional<QRectF> rect, std::optional<QString> app);
    [[nodiscard]] QCoro::Task<> deliver(QImage image, double pointWidth, std::optional<QString> app);
    [[nodiscard]] std::optional<QString> frontApp() const;
    void feedback(const QString& text) const;
    void assignCopies(bool on);
    void assignSaves(bool on);

    Environment m_env;
    ScreenCapture m_screen;
    bool m_copiesToClipboard = true;
    bool m_savesToFile = false;
    QString m_folder;
    Feedback m_onFeedback;
    Saved m_onSaved;
    AreaSelection* m_selection;
    TargetPicker* m_picker;
    bool m_busy = false;
};

}  // namespace corvane
