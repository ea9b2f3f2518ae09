#pragma once

#include "foundation/Clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace corvane {

// Recordings wait here for their transcription and start a few at a time, so none waits behind a
// stranger's flood: the owner's own recordings first, then one recording of each request link in turn.
// A run that ran out of time goes back to the front of its lane after a pause that doubles each time,
// a bounded number of times; the pause is timed on the clock given. Lives on the GUI thread.
class TranscriptionQueue {
public:
    struct Limits {
        int running = 2;
        int retries = 3;  // runs after the first, for one that ran out of time
        std::chrono::seconds firstPause{10};
    };

    // start runs one transcription; its end is told with finished().
    using Start = std::function<void(const QString& id)>;

    TranscriptionQueue(Clock& clock, QObject* context, Start start) : TranscriptionQueue(clock, context, std::move(start), Limits{}) {}
    TranscriptionQueue(Clock& clock, QObject* context, Start start, Limits limits);
    ~TranscriptionQueue();
    TranscriptionQueue(const TranscriptionQueue&) = delete;
    TranscriptionQueue& operator=(const TranscriptionQueue&) = delete;

    // Puts id in line; an empty link is the owner's own lane. An id already here stays where it is.
    void add(const QString& id, const QString& link);
    // The run of id ended. True when it goes in line again: it ran out of time and has tries left.
    bool finished(const QString& id, bool outOfTime);

    // Waiting, running or pausing before another try.
    [[nodiscard]] bool contains(const QString& id) const { return m_lanes.contains(id); }
    [[nodiscard]] int runningCount() const { return int(m_running.size()); }
    [[nodiscard]] const Limits& limits() const { return m_limits; }
    // The pause before try number `retry` (1 for the first retry).
    [[nodiscard]] std::chrono::seconds pauseBefore(int retry) const;

private:
    void startWhatFits();
    [[nodiscard]] QString takeNext();
    void enter(const QString& id, const QString& link, bool atFront);

    Clock& m_clock;
    QObject* m_context;
    Start m_start;
    Limits m_limits;
    QHash<QString, QStringList> m_waiting;  // by link
    QStringList m_turns;                     // request links with someone waiting, the next turn first
    QHash<QString, QString> m_lanes;         // every id here -> its link
    QSet<QString> m_running;
    QHash<QString, int> m_retries;           // tries after the first, so far
    QHash<QString, Clock::TimerId> m_pauses;
    bool m_starting = false;
};

}  // namespace corvane
