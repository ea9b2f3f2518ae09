// Completion: the transcript awaited, then pasted as a dictation or saved as an idea or tasks.
#include "invocation/InvocationCoordinator.h"

#include "foundation/Json.h"
#include "foundation/Log.h"
#include "invocation/InvocationSession.h"
#include "invocation/InvocationSpeech.h"
#include "invocation/ListeningModel.h"
#include "invocation/TraceStore.h"
#include "speech/DictationAudio.h"
#include "speech/Paster.h"
#include "stores/DictationStore.h"
#include "stores/IdeaStore.h"
#include "stores/TaskStore.h"

#include <QCoreApplication>
#include <QPointer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using Stage = InvocationTrace::Stage;

// The session's realtime socket may be the very object whose message resumed the completion: it is
// released once that call has returned, never inside it.
void releaseLater(std::shared_ptr<InvocationSession>& session)
{
    // The move empties the caller's pointer, and the queued call holds the reference until the
    // event loop has run it. The lambda needs no body: destroying it drops the reference.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [session = std::move(session)] {}, Qt::QueuedConnection);
}

// Titles and task extraction need a language model even when clean-up is off, so Off is replaced
// here; every other formatter passes through.
DictationFormatter titleFormatter(DictationFormatter formatter)
{
    return formatter == DictationFormatter::Off ? DictationFormatter::QwenGroq : formatter;
}

}  // namespace

void InvocationCoordinator::completeDictation(std::shared_ptr<InvocationSession> session, InvocationTrace trace,
                                              Purpose purpose)
{
    // The count and the pill are set before the coroutine starts: it runs at once up to its first
    // suspension, and if the outcome is ready it reaches completionEnded() before this method
    // returns.
    ++m_completionsInFlight;
    m_listeningModel->setState(PillState::processing());
    refreshPanelVisibility();
    runCompletion(QPointer(this), std::move(session), std::move(trace), purpose);
}

// The session and trace are taken by value so that they live in the coroutine's frame across each
// wait. The coordinator is held only weakly, and self must be checked again after every co_await.
QCoro::Task<> InvocationCoordinator::runCompletion(QPointer<InvocationCoordinator> self,
                                                   std::shared_ptr<InvocationSession> session, InvocationTrace trace,
                                                   Purpose purpose)
{
    const DictationSession::Outcome outcome = co_await session->complete();
    if (!self) {
        releaseLater(session);
        co_return;
    }

    trace.asr = rawValue(session->asr());
    trace.formatter = rawValue(session->formatter());
    if (outcome.asrDoneAt)
        trace.marks[Stage::AsrFinal] = *outcome.asrDoneAt;
    if (outcome.formattedAt)
        trace.marks[Stage::Formatted] = *outcome.formattedAt;
    // Unset means that no formatter was asked for, which differs from false, where one ran and its
    // text was used.
    if (session->formatter() == DictationFormatter::Off)
        trace.formatFellBack.reset();
    else
        trace.formatFellBack = outcome.formatFellBack;
    trace.textChars = static_cast<int>(outcome.text.size());
    trace.dictationError = outcome.error;
    trace.streamingError = outcome.streamingError;

    // Called before delivery, so the wait for an idea's title or for task extraction does not
    // count as a completion in flight.
    self->completionEnded();

    // An error is tested before the empty text, because only a failure keeps the speech for a
    // retry. Empty text without an error stores no record, yet its trace is still appended below.
    if (outcome.error) {
        Log::error(u"dictation: "_s + *outcome.error);
        self->keepForRetry(purpose, *session, trace);
        // Not "try again": the words need not be said twice, the kept speech has its Retry.
        self->showToast(keptForRetryToast(purpose), 4000ms);
    } else if (outcome.text.isEmpty()) {
        self->showToast(u"Didn't catch that"_s, 2000ms);
    } else {
        // The deliver methods take text, session and trace by reference. These stay valid while an
        // idea or a task waits, because this frame owns them and is suspended until the awaited
        // method returns.
        switch (purpose) {
        case Purpose::Dictation: self->deliverDictation(outcome.text, *session, trace); break;
        case Purpose::Idea: co_await self->deliverIdea(outcome.text, *session, trace); break;
        case Purpose::Task: co_await self->deliverTasks(outcome.text, *session, trace); break;
        }
        // The coordinator may have gone during the wait inside the delivery, which then returned
        // early; m_traces can no longer be reached through it.
        if (!self) {
            releaseLater(session);
            co_return;
        }
    }
    // The trace is appended last, once delivery or keepForRetry() has filled in its fields. After
    // the signal self is not used again, so a slot may even destroy the coordinator.
    self->m_traces->append(trace);
    Q_EMIT self->completionFinished();
    releaseLater(session);
}

QString InvocationCoordinator::keptForRetryToast(Purpose purpose)
{
    switch (purpose) {
    case Purpose::Dictation: return u"Couldn't transcribe. Your audio is saved: retry it in Dictation."_s;
    case Purpose::Idea: return u"Couldn't transcribe. Your audio is saved: retry it in Ideas."_s;
    case Purpose::Task: return u"Couldn't transcribe. Your audio is saved: retry it in Tasks."_s;
    }
    return {};
}

void InvocationCoordinator::completionEnded()
{
    // Pairs with the increment in completeDictation(). With two in flight, the first to end leaves
    // the count at 1 and the pill processing; the second brings it to 0 and may set it idle.
    --m_completionsInFlight;
    // Only the last completion in flight returns the pill to idle, and never over a listening pill.
    if (m_completionsInFlight == 0 && !m_isListening && m_listeningModel->state() == PillState::processing())
        m_listeningModel->setState(PillState::idle());
    refreshPanelVisibility();
}

void InvocationCoordinator::deliverDictation(const QString& text, InvocationSession& session, InvocationTrace& trace)
{
    const Paster::Result result = m_env.paster.deliver(text);
    // Marked right after the paste, and needed before latencyMs is worked out below from Release
    // to Delivered.
    trace.marks[Stage::Delivered] = now();
    trace.delivery = Paster::name(result);
    if (result == Paster::Result::Copied)
        showToast(u"Copied. Paste it with Ctrl+V"_s, 2500ms);

    DictationStore::Record record;
    // The record shares the trace's id, so a dictation can be matched with its trace.
    record.id = trace.id;
    record.date = m_env.clock.now();
    record.text = text;
    record.asr = rawValue(session.asr());
    // The clean-up really used: none when the formatter failed and the recognised text was kept.
    record.formatter = rawValue(trace.formatFellBack.value_or(false) ? DictationFormatter::Off : session.formatter());
    record.seconds = session.audio().seconds();
    if (m_env.frontApplication)
        record.app = m_env.frontApplication();
    record.latencyMs = trace.ms(Stage::Release, Stage::Delivered);
    m_dictations->add(std::move(record), session.audio().drain());
}

// What the user said is never dropped because recognition was away (no network, the backend down):
// the speech is kept with an empty text, marked failed, and synchronised like any record; the store's
// retry gives it its text later. Nothing is pasted, then or at the retry.
void InvocationCoordinator::keepForRetry(Purpose purpose, InvocationSession& session, InvocationTrace& trace)
{
    // Read once for all three purposes, ahead of the drain() in whichever branch runs.
    const double seconds = session.audio().seconds();
    switch (purpose) {
    case Purpose::Dictation: {
        DictationStore::Record record;
        record.id = trace.id;
        record.date = m_env.clock.now();
        record.asr = rawValue(session.asr());
        record.formatter = rawValue(DictationFormatter::Off);  // nothing was cleaned up
        record.seconds = seconds;
        if (m_env.frontApplication)
            record.app = m_env.frontApplication();
        record.transcriptFailed = true;
        m_dictations->add(std::move(record), session.audio().drain());
        break;
    }
    case Purpose::Idea: {
        IdeaStore::Record record;
        record.id = json::newIdentifier();
        record.date = m_env.clock.now();
        record.updatedAt = record.date;
        // There are no words to derive a title from, so a fixed one stands in.
        record.title = IdeaStore::placeholderTitle;
        record.seconds = seconds;
        record.transcriptFailed = true;
        m_ideas->add(std::move(record), session.audio().drain());
        break;
    }
    case Purpose::Task: m_tasks->addUntranscribed(seconds, session.audio().drain()); break;
    }
    // Set on the caller's trace, which runCompletion() appends after this returns.
    trace.keptForRetry = true;
    Log::info(u"dictation: sem texto; a fala ficou guardada (%1) para tentar de novo"_s.arg(rawValue(purpose)));
}

QCoro::Task<> InvocationCoordinator::deliverIdea(const QString& text, InvocationSession& session,
                                                 InvocationTrace& trace)
{
    // The wait for the title can outlast the coordinator, so members are used again only after
    // self is checked.
    const QPointer<InvocationCoordinator> self(this);
    const QString fallback = IdeaStore::fallbackTitle(text);
    const std::optional<QString> generated = co_await m_env.speech.title(
        text, titleFormatter(session.formatter()), languageModelDeadline, IdeaStore::titlePrompt);
    if (!self)
        co_return;
    // No answer and an empty answer are treated alike: the title then comes from the text itself.
    const QString title = generated && !generated->isEmpty() ? *generated : fallback;

    IdeaStore::Record record;
    record.id = json::newIdentifier();
    record.date = m_env.clock.now();
    record.updatedAt = record.date;
    record.title = title;
    record.text = text;
    record.seconds = session.audio().seconds();
    m_ideas->add(std::move(record), session.audio().drain());

    // Taken after the idea is stored, so the mark includes the time spent waiting for the title.
    trace.marks[Stage::Delivered] = now();
    trace.delivery = u"idea"_s;
    showToast(u"Idea saved: "_s + title, 2500ms);
}

QCoro::Task<> InvocationCoordinator::deliverTasks(const QString& text, InvocationSession& session,
                                                  InvocationTrace& trace)
{
    const QPointer<InvocationCoordinator> self(this);
    const QString fallback = TaskStore::fallbackTitle(text);
    const std::optional<QList<TextFormatter::SpokenTask>> extracted =
        co_await m_env.speech.spokenTasks(text, titleFormatter(session.formatter()), languageModelDeadline);
    if (!self)
        co_return;

    QList<TaskStore::SpokenTask> tasks;
    if (extracted) {
        for (const TextFormatter::SpokenTask& task : *extracted)
            tasks.append(TaskStore::SpokenTask{task.title, task.status, task.details});
    }
    // The full transcript is kept when at most one task results. No tasks gives one with the
    // fallback title and the transcript as details; a single task without details gets the
    // transcript too. With two or more, details stay as extracted, since the transcript covers
    // them all.
    if (tasks.isEmpty())
        tasks.append(TaskStore::SpokenTask{fallback, std::nullopt, text});
    else if (tasks.size() == 1 && tasks.first().details.value_or(QString()).isEmpty())
        tasks.first().details = text;

    const double seconds = session.audio().seconds();
    // All tasks go to the store in one call, because they share a single recording.
    m_tasks->addSpoken(tasks, seconds, session.audio().drain());

    trace.marks[Stage::Delivered] = now();
    trace.delivery = u"task"_s;
    // One task is named by its title; three give "3 tasks saved".
    showToast(tasks.size() == 1 ? u"Task saved: "_s + tasks.first().title
                                : QString::number(tasks.size()) + u" tasks saved"_s,
              2500ms);
}

}  // namespace corvane
