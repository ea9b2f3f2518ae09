/*
 * Follows microphone holders and turns them into started, ended and ignored meeting events. An
 * open goes to micOpened, which begins a call application's meeting directly and sends a browser
 * to the checkTabs coroutine; a close goes to micClosed, which stops a pending check and ends an
 * active meeting. m_pending and m_active are both keyed by the holder's pid. Page reads run on a
 * pool thread, while the hashes and events are changed by the detector's own methods.
 */
#include "notetaker/MeetingDetector.h"

#include "foundation/Async.h"
#include "foundation/BackgroundPool.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "notetaker/MeetingApps.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// trusted is asked for only when no page came back, to explain the empty list; with pages present
// it keeps its default.
struct Reading {
    QList<BrowserTabs::Page> pages;
    bool trusted = true;
};

// The pages are read on a pool thread: the reads wait on another program's answers.
QCoro::Task<Reading> readPages(std::shared_ptr<BrowserTabs> tabs, std::int32_t pid, QString appKey)
{
    // QPromise cannot be copied, so the lambda holds it through a shared pointer. The captured
    // tabs pointer likewise keeps the reader alive if the detector goes first.
    auto promise = std::make_shared<QPromise<Reading>>();
    QFuture<Reading> future = promise->future();
    promise->start();
    backgroundPool().start([promise, tabs, pid, appKey] {
        Reading reading;
        reading.pages = tabs->pages(pid, appKey);
        if (reading.pages.isEmpty())
            reading.trusted = tabs->isTrusted();
        promise->addResult(reading);
        promise->finish();
    });
    co_return co_await future;
}

}  // namespace

// One browser check in flight. A close stops it: the flag is tested after every wait, and a check asleep
// before its retry is woken at once so that it ends without an event.
struct MeetingDetector::Check {
    bool cancelled = false;
    // 0 means that no retry is scheduled.
    Clock::TimerId timer = 0;
    OneShot<bool> wake;
};

MeetingDetector::MeetingDetector(AudioSystem& system, std::shared_ptr<BrowserTabs> tabs, Clock& clock, QObject* parent)
    : QObject(parent), m_tabs(std::move(tabs)), m_clock(clock), m_holders(system, clock)
{
}

MeetingDetector::~MeetingDetector()
{
    // The hash is emptied first, so nothing that runs from stop() can change it under the loop.
    const auto pending = std::exchange(m_pending, {});
    for (const std::shared_ptr<Check>& check : pending)
        stop(*check);
}

void MeetingDetector::start()
{
    QPointer guard(this);
    // Both hooks are set before m_holders starts, so an open reported during its start is not
    // lost.
    m_holders.onOpen = [guard](const MicHolder& holder) {
        if (guard)
            guard->micOpened(holder);
    };
    m_holders.onClose = [guard](const MicHolder& holder) {
        if (guard)
            guard->micClosed(holder);
    };
    m_holders.start();
}

void MeetingDetector::stop(Check& check)
{
    // The flag must be set before the wake: the resumed check tests it at the top of its loop and
    // would otherwise read the pages again. A check waiting for a read has no timer and ends by
    // the flag alone.
    check.cancelled = true;
    if (check.timer != 0)
        m_clock.cancel(check.timer);
    check.wake.set(false);
}

void MeetingDetector::micOpened(const MicHolder& holder)
{
    const MeetingApps::Kind kind = MeetingApps::classify(holder.bundleID);
    switch (kind.type) {
    case MeetingApps::Kind::Type::App:
        begin(Meeting{kind.service, holder.name, m_clock.now(), SystemAudioCapture::AppFilter{kind.prefix, holder.pid}},
              holder.pid, holder.bundleID);
        return;
    case MeetingApps::Kind::Type::Browser: {
        auto check = std::make_shared<Check>();
        // Inserted before the call because checkTabs starts running at once and removes its own
        // entry at the end; inserted afterwards, a check that had already finished would stay in
        // the hash.
        m_pending.insert(holder.pid, check);
        checkTabs(holder, kind.name, kind.appBundleID, SystemAudioCapture::AppFilter{kind.prefix, holder.pid}, check);
        return;
    }
    case MeetingApps::Kind::Type::None:
        log(Event::Kind::Ignored, holder.name + u" abriu o mic, mas não é app de call"_s, holder.bundleID);
        return;
    }
}

void MeetingDetector::begin(const Meeting& meeting, std::int32_t pid, const QString& detail)
{
    // Stored before the signal and the callback, so listeners already find the call in active().
    m_active.insert(pid, meeting);
    Q_EMIT activeChanged();
    log(Event::Kind::Started, u"Reunião começou: %1 no %2"_s.arg(meeting.service, meeting.app), detail);
    if (onStarted)
        onStarted(meeting);
}

QCoro::Task<> MeetingDetector::checkTabs(MicHolder holder, QString browser, QString appBundleID,
                                         SystemAudioCapture::AppFilter audio, std::shared_ptr<Check> check)
{
    bool retried = false;
    for (;;) {
        if (check->cancelled)
            co_return;  // whoever cancelled has already removed the check: touch nothing here
        const Reading reading = co_await readPages(m_tabs, holder.pid, appBundleID);
        if (check->cancelled)
            co_return;
        if (const std::optional<MeetingApps::Match> match = MeetingApps::conferencePage(reading.pages)) {
            begin(Meeting{match->service, browser, m_clock.now(), audio}, holder.pid, u"aba: "_s + describe(match->page));
            break;
        }
        if (!retried) {
            retried = true;
            // One more read after retryDelay, for a page that was not recognisable yet. retried
            // limits this to a single sleep, so a browser with no call page is read twice and then
            // logged as ignored.
            check->timer = m_clock.schedule(retryDelay, this, [wake = check->wake] { wake.set(true); });
            co_await check->wake.wait();
            // The timer is done and the wake is used up; clearing both keeps a later stop() from
            // cancelling an old id.
            check->timer = 0;
            check->wake = OneShot<bool>();
            continue;
        }
        QString detail;
        if (!reading.pages.isEmpty()) {
            QStringList described;
            // first() must not be asked for more than the list holds: 15 pages give 12, 3 pages
            // give 3.
            for (const BrowserTabs::Page& page : reading.pages.first(std::min(listedPages, reading.pages.size())))
                described << describe(page);
            detail = u"abas: "_s + described.join(u" · "_s);
        } else {
            detail = reading.trusted ? u"nenhuma aba lida"_s : u"sem Accessibility, não deu pra ler as abas"_s;
        }
        log(Event::Kind::Ignored, browser + u" abriu o mic, mas nenhuma aba parece call"_s, detail);
        break;
    }
    // begin() runs listeners, and another open by the same pid may have replaced the entry, so
    // only this check's own entry is removed.
    if (m_pending.value(holder.pid) == check)
        m_pending.remove(holder.pid);
}

void MeetingDetector::micClosed(const MicHolder& holder)
{
    // A browser that closes while still being checked has no entry in m_active, so it leaves no
    // Ended event.
    if (const std::shared_ptr<Check> check = m_pending.take(holder.pid))
        stop(*check);
    const auto found = m_active.constFind(holder.pid);
    if (found == m_active.constEnd())
        return;
    // Copied because the erase invalidates the iterator and the meeting is still needed for the
    // log and onEnded.
    const Meeting meeting = *found;
    m_active.erase(found);
    Q_EMIT activeChanged();
    const double seconds = static_cast<double>(meeting.since.msecsTo(m_clock.now())) / 1000.0;
    log(Event::Kind::Ended, u"Reunião terminou: %1 no %2"_s.arg(meeting.service, meeting.app), durationText(seconds));
    if (onEnded)
        onEnded(meeting);
}

QString MeetingDetector::durationText(double seconds)
{
    // A clock set back gives a negative span, which counts as 0. 65.9 becomes 65 and then 1m5s;
    // hours are not split off, so 3725 gives 62m5s.
    const double whole = std::floor(std::max(0.0, seconds));
    const auto minutes = static_cast<long long>(std::floor(whole / 60));
    const auto rest = static_cast<long long>(whole) % 60;
    return u"durou %1m%2s"_s.arg(minutes).arg(rest);
}

QString MeetingDetector::describe(const BrowserTabs::Page& page)
{
    // Only the host of the address is shown, in its ASCII form. A page titled Standup on
    // meet.google.com gives "Standup (meet.google.com)"; without a host the title stands alone,
    // even when empty.
    const QString host = page.url ? page.url->host(QUrl::FullyEncoded) : QString();
    if (host.isEmpty())
        return page.title;
    return page.title.isEmpty() ? host : u"%1 (%2)"_s.arg(page.title, host);
}

void MeetingDetector::log(Event::Kind kind, const QString& text, const std::optional<QString>& detail)
{
    Log::info(u"meeting detector: %1 (%2)"_s.arg(text, detail.value_or(u"-"_s)));
    m_events.prepend(Event{json::newIdentifier(), m_clock.now(), kind, text, detail});
    // Each call adds one event, so removing one is enough to hold the limit.
    if (m_events.size() > eventLimit)
        m_events.removeLast();
    Q_EMIT eventsChanged();
}

}  // namespace corvane
