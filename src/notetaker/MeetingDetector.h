#pragma once

#include "audio/MicHolders.h"
#include "audio/SystemAudioCapture.h"
#include "platform/BrowserTabs.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// Turns another program's use of the microphone into a started call of a named service, and the end of
// that use into the end of the call. Call applications are recognised by their identity key at once; a
// browser's pages are read off the GUI thread (once more after 2 s) to find a call page. Every decision is
// logged and kept in a bounded list of events. One instance for the process, on the GUI thread; start()
// once, after sign-in.
class MeetingDetector final : public QObject {
    Q_OBJECT

public:
    struct Meeting {
        QString service;  // "Zoom", "Google Meet", or a meeting site's lower-cased host
        QString app;      // the holder's display name, or the browser's name
        QDateTime since;  // when the call was recognised
        std::optional<SystemAudioCapture::AppFilter> audio;  // whose playback is the call's sound
        friend bool operator==(const Meeting&, const Meeting&) = default;
    };

    struct Event {
        enum class Kind { Started, Ended, Ignored };
        QString id;
        QDateTime date;
        Kind kind = Kind::Started;
        QString text;
        std::optional<QString> detail;
    };

    static constexpr qsizetype eventLimit = 50;
    static constexpr qsizetype listedPages = 12;
    static constexpr std::chrono::seconds retryDelay{2};

    // tabs is shared with the reads in flight, which may end after the detector.
    MeetingDetector(AudioSystem& system, std::shared_ptr<BrowserTabs> tabs, Clock& clock = Clock::system(),
                    QObject* parent = nullptr);
    ~MeetingDetector() override;

    // Set by the notetaker controller; called on the GUI thread.
    std::function<void(const Meeting&)> onStarted;
    std::function<void(const Meeting&)> onEnded;

    void start();

    // Newest first.
    [[nodiscard]] const QList<Event>& events() const { return m_events; }
    // The calls in progress by the pid that holds the microphone.
    [[nodiscard]] const QHash<std::int32_t, Meeting>& active() const { return m_active; }
    [[nodiscard]] MicHolders& holders() { return m_holders; }

    // "durou 1m5s"
    [[nodiscard]] static QString durationText(double seconds);
    [[nodiscard]] static QString describe(const BrowserTabs::Page& page);

Q_SIGNALS:
    void eventsChanged();
    void activeChanged();

private:
    struct Check;

    void micOpened(const MicHolder& holder);
    void micClosed(const MicHolder& holder);
    void begin(const Meeting& meeting, std::int32_t pid, const QString& detail);
    QCoro::Task<> checkTabs(MicHolder holder, QString browser, QString appBundleID,
                            SystemAudioCapture::AppFilter audio, std::shared_ptr<Check> check);
    void log(Event::Kind kind, const QString& text, const std::optional<QString>& detail);
    void stop(Check& check);

    std::shared_ptr<BrowserTabs> m_tabs;
    Clock& m_clock;
    MicHolders m_holders;
    QList<Event> m_events;
    QHash<std::int32_t, Meeting> m_active;
    QHash<std::int32_t, std::shared_ptr<Check>> m_pending;
};

}  // namespace corvane
