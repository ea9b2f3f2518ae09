// The life of a note: begin, pause, resume, restart, finish, and what is saved when.
#include "notetaker/NotetakerController.h"

#include "audio/RecordingTimeline.h"
#include "audio/TrackWriter.h"
#include "foundation/Async.h"
#include "foundation/Defaults.h"
#include "foundation/FileWrites.h"
#include "foundation/Log.h"
#include "notetaker/NoteCapture.h"
#include "notetaker/NotesPanelSurface.h"
#include "speech/Summarizer.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// After a note ends: once 6 s have passed and its transcribers have delivered their last texts, a
// title and, when wanted, a summary. Touches only the store, which may be gone by then.
QCoro::Task<> followUp(QPointer<MeetingStore> store, Defaults& defaults, Clock& clock, QString id,
                       QCoro::Task<> transcribersFinished)
{
    co_await sleepFor(clock, NotetakerController::followUpDelay);
    co_await std::move(transcribersFinished);
    if (!store)
        co_return;
    store->autoTitle(id);
    if (!MeetingStore::summarizesAutomatically(defaults))
        co_return;
    const std::optional<MeetingStore::Record> note = store->record(id);
    if (note && !note->summary && Summarizer::canSummarize(note->summaryInput()))
        store->summarize(*note);
}

}  // namespace

void NotetakerController::begin(const std::optional<MeetingDetector::Meeting>& meeting)
{
    if (m_state == State::Recording) {
        showNotesPanel();
        return;
    }
    finishNote(u"nota nova"_s);

    m_silenceWarningDismissed = false;
    clear(m_noteMicrophone, &NotetakerController::noteMicrophoneChanged);
    assign(m_pausedBySleep, false, &NotetakerController::pausedBySleepChanged);
    assign(m_meeting, meeting, &NotetakerController::meetingChanged);
    setNotes({});
    setSelectedTab(LiveTab::Thoughts);
    resetAsk();
    setPanelExpanded(true);
    assign(m_startedAt, std::optional(clock().now()), &NotetakerController::startedAtChanged);
    // Idle, so this saves nothing.
    setTitle(newNoteTitle);

    MeetingStore& store = m_services.store;
    MeetingStore::Record record = store.newRecord(
        newNoteTitle, meeting ? std::optional(meeting->service) : std::nullopt,
        meeting ? std::optional(meeting->app) : std::nullopt);
    m_timeline = std::make_shared<RecordingTimeline>(clock());
    const bool room = createTracks(record.id);
    m_record = record;
    refreshNoteFile();
    assign(m_transcript, {}, &NotetakerController::transcriptChanged);
    assign(m_partials, {}, &NotetakerController::partialsChanged);
    if (m_transcribesLive)
        m_services.capture.startTranscribers(m_timeline, record.id);
    store.save(record);
    if (room) {
        if (m_recordsMicrophone)
            startMicrophone();
        if (m_recordsSystemAudio)
            startSystemAudio();
    }
    watchLength();
    // Without room for its tracks the note waits, stopped at its start, for room and a Resume.
    if (room)
        setState(State::Recording);
    else
        waitForRoomToStart();

    QString line = u"notetaker começou: "_s;
    line += meeting ? meeting->service + u" no "_s + meeting->app : u"sem reunião"_s;
    line += u", mic "_s + (m_recordsMicrophone ? u"ligado"_s : u"desligado"_s);
    line += u", áudio "_s;
    if (!m_recordsSystemAudio)
        line += u"desligado"_s;
    else if (meeting && meeting->audio)
        line += meeting->audio->bundlePrefix;
    else
        line += u"do sistema todo"_s;
    Log::info(line);
    showNotesPanel();
}

bool NotetakerController::createTracks(const QString& recordID)
{
    const TrackFactory make = m_services.makeTrack ? m_services.makeTrack
                                                   : [](const QString& path, std::shared_ptr<RecordingTimeline> timeline,
                                                        const QString& label) {
                                                         return TrackWriter::create(path, std::move(timeline), label,
                                                                                    trackSampleRate, 1);
                                                     };
    MeetingStore& store = m_services.store;
    // On a full disk the note's folder may be what found no room.
    if (const Result<Done> folder = store.makeFolder(recordID); !folder && isOutOfRoom(folder.error().status))
        return noRoomForTracks(folder.error().detail, {});
    const QString folder = store.folder(recordID);
    m_tracksWaitForRoom = false;
    // A failed "mic.wav" leaves "system.wav" untried: the folder is the same for both.
    const struct {
        const char* file;
        const char* label;
        std::shared_ptr<TrackWriter>& writer;
    } tracks[] = {{"mic.wav", "mic", m_micTrack}, {"system.wav", "system", m_systemTrack}};
    for (const auto& track : tracks) {
        Result<std::unique_ptr<TrackWriter>> made =
            make(folder + u'/' + QLatin1String(track.file), m_timeline, QLatin1String(track.label));
        if (!made.ok()) {
            if (isOutOfRoom(made.error().status))
                return noRoomForTracks(made.error().detail, folder);
            Log::error(u"notetaker: não deu pra criar as trilhas (%1)"_s.arg(made.error().detail));
            return true;
        }
        track.writer = std::move(made).value();
        // Told on the writer's thread; handled on this one, for this note only.
        track.writer->setOnFull([guard = QPointer<NotetakerController>(this), id = recordID] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [guard, id] {
                    if (guard)
                        guard->trackFilled(id);
                },
                Qt::QueuedConnection);
        });
    }
    return true;
}

void NotetakerController::pause(const QString& reason)
{
    if (m_state != State::Recording)
        return;
    stopRecording(reason, true);
    persist(false);
}

void NotetakerController::stopRecording(const QString& reason, bool fill)
{
    m_timeline->pause();
    stopMicrophone();
    m_services.capture.stopSystemAudio();
    m_services.capture.pauseTranscribers();
    setState(State::Paused);
    // What the sources delivered, before the filling below evens it out.
    const double micSeconds = m_micTrack ? m_micTrack->duration() : 0.0;
    const double systemSeconds = m_systemTrack ? m_systemTrack->duration() : 0.0;
    Log::info(QString::asprintf("notetaker pausou (%s): mic %.1fs, sistema %.1fs", qUtf8Printable(reason), micSeconds,
                                systemSeconds));
    // The sources have handed over all they will; whatever they never delivered (a capture that fell
    // behind on a loaded machine, sound the server dropped, a source turned off) becomes silence, so both
    // tracks, and the note's length, last as long as the note.
    if (!fill)
        return;
    for (const std::shared_ptr<TrackWriter>& track : {m_micTrack, m_systemTrack}) {
        if (track)
            track->fillToEnd();
    }
}

void NotetakerController::resume()
{
    if (m_state != State::Paused)
        return;
    // A note that never had room for its tracks makes them now; on a disk still full it stays as it is.
    if (m_tracksWaitForRoom && !createTracks(m_record->id)) {
        stillNoRoomToStart();
        return;
    }
    setCallIsBack(false);
    assign(m_pausedBySleep, false, &NotetakerController::pausedBySleepChanged);
    m_timeline->resume();
    // A track that met a full disk tries again: the user may have made room (else it stops again).
    clear(m_diskFullAt, &NotetakerController::diskFullAtChanged);
    for (const std::shared_ptr<TrackWriter>& track : {m_micTrack, m_systemTrack}) {
        if (track)
            track->tryAgain();
    }
    // The transcribers take audio again as the sources deliver it.
    if (m_recordsMicrophone)
        startMicrophone();
    if (m_recordsSystemAudio)
        startSystemAudio();
    setState(State::Recording);
    Log::info(u"notetaker retomou"_s);
}

void NotetakerController::restart()
{
    setConfirmingRestart(false);
    if (!m_record)
        return;
    const QString id = m_record->id;
    const std::optional<MeetingDetector::Meeting> meeting = m_meeting;
    finishNote(u"reiniciada"_s);
    m_services.store.deleteNotes({id});
    begin(meeting);
}

void NotetakerController::finishNote(const QString& reason)
{
    if (m_state == State::Idle)
        return;
    // No note of nothing: one that never had room to record and holds nothing the user wrote is not
    // kept as a note of 0 s.
    const bool kept = !keepsNothing();
    if (m_state == State::Recording)
        pause(reason);
    // Closed before the ended note is saved: the sync engine uploads its tracks and a new transcription
    // reads them, so their headers must be final and nothing may be written to them afterwards.
    finishTracks();
    if (kept)
        persist(true);
    else
        m_services.store.discard(m_record->id);
    if (m_record && m_diskFullAt)
        m_audioEnds.insert(m_record->id, *m_diskFullAt);
    QCoro::Task<> transcribersFinished = m_services.capture.finishTranscribers();
    if (m_record && kept) {
        followUp(QPointer<MeetingStore>(&m_services.store), m_services.defaults, clock(), m_record->id,
                 std::move(transcribersFinished));
    }
    assign(m_transcript, {}, &NotetakerController::transcriptChanged);
    assign(m_partials, {}, &NotetakerController::partialsChanged);
    Log::info(u"notetaker encerrou ("_s + reason + u"): "_s + (m_record ? m_record->id : u"-"_s));
    if (!kept)
        Log::info(u"notetaker: nada foi gravado (sem espaço no disco); a nota não fica"_s);
    clearNote();
    if (std::exchange(m_sourceReloadSkipped, false))
        readSourcePreferences();
}

void NotetakerController::finishTracks()
{
    for (const std::shared_ptr<TrackWriter>& track : {m_micTrack, m_systemTrack}) {
        if (track)
            track->finish();
    }
}

void NotetakerController::clearNote()
{
    m_micTrack.reset();
    m_systemTrack.reset();
    m_tracksWaitForRoom = false;
    m_timeline.reset();
    m_record.reset();
    refreshNoteFile();
    clear(m_meeting, &NotetakerController::meetingChanged);
    setCallIsBack(false);
    assign(m_pausedBySleep, false, &NotetakerController::pausedBySleepChanged);
    clear(m_diskFullAt, &NotetakerController::diskFullAtChanged);
    setMicSeemsSilent(false);
    stopLengthWatch();
    setNearMaxLength(false);
    clear(m_startedAt, &NotetakerController::startedAtChanged);
    setNotes({});
    setTitle(newNoteTitle);  // no record any more: nothing is saved
    setSelectedTab(LiveTab::Thoughts);
    resetAsk();
    setConfirmingDelete(false);
    setState(State::Idle);
}

void NotetakerController::persist(bool ended)
{
    if (!m_record)
        return;
    MeetingStore::Record copy = *m_record;
    copy.notes = m_notes;
    copy.title = m_title;
    if (const std::optional<double> duration = recordedDuration())
        copy.duration = *duration;
    copy.transcript = m_transcript;
    if (ended)
        copy.endedAt = clock().now();
    m_record = copy;
    m_services.store.save(copy);
}

std::optional<double> NotetakerController::recordedDuration() const
{
    std::optional<double> longest;
    for (const std::shared_ptr<TrackWriter>& track : {m_micTrack, m_systemTrack}) {
        if (track)
            longest = std::max(longest.value_or(0.0), track->duration());
    }
    return longest;
}

double NotetakerController::recordedTime() const
{
    if (!m_timeline)
        return 0;
    const double onTimeline = double(m_timeline->end().offset) / 1e9;
    // A full disk ended the tracks where the audio ended, a little before the pause that followed.
    return m_diskFullAt ? std::min(*m_diskFullAt, onTimeline) : onTimeline;
}

void NotetakerController::startOrShow()
{
    if (m_state != State::Idle) {
        showNotesPanel();
        return;
    }
    hidePrompt();
    begin(std::nullopt);
}

void NotetakerController::showNotesPanel()
{
    if (NotesPanelSurface* panel = notesPanel()) {
        panel->refreshSize();
        panel->orderFront();
    }
}

void NotetakerController::endNote()
{
    setConfirmingEnd(false);
    finishNote(u"encerrada"_s);
    orderNotesPanelOut();
}

void NotetakerController::deleteNote()
{
    if (!m_record)
        return;
    const QString id = m_record->id;
    finishNote(u"apagada"_s);
    m_services.store.deleteNotes({id});
    orderNotesPanelOut();
}

void NotetakerController::willSleep()
{
    if (m_state != State::Recording)
        return;
    pause(u"o Mac dormiu"_s);
    assign(m_pausedBySleep, true, &NotetakerController::pausedBySleepChanged);
}

}  // namespace corvane
