#pragma once

// A burst of recognition against a local backend started by the tests' SpeechBackend, and the state of
// its recogniser pool: for the benchmarks of what the backend keeps after such a burst. Needs the
// tests' folder on the include path and their SpeechBackend and SpokenSentences sources.

#include "local-backend-ai/RealtimePeer.h"
#include "local-backend-ai/SpeechBackend.h"
#include "local-backend-ai/SpokenSentences.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <memory>
#include <vector>

namespace corvane::bench {

// Runs the event loop for a while, so that sockets go on meanwhile.
inline void runEventsFor(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents,
                                        int(std::max<qint64>(1, milliseconds - clock.elapsed())));
}

// The recognisers of the backend's realtime sessions, from the realtime port's status request; -1 each
// when it does not answer.
struct RecogniserPool {
    int inUse = -1;
    int idle = -1;
    bool loading = true;

    [[nodiscard]] bool restsWithOneSpare() const { return inUse == 0 && idle == 1 && !loading; }
};

inline RecogniserPool recogniserPool(const test::SpeechBackend& speech)
{
    httplib::Client client("127.0.0.1", speech.backend->realtimeUrl().port());
    const httplib::Result reply = client.Get("/v1/audio/transcriptions/realtime/status",
                                             {{"Authorization", "Bearer " + speech.realtimeToken().toStdString()}});
    if (!reply || reply->status != 200)
        return {};
    const QJsonObject recognisers = QJsonDocument::fromJson(QByteArray::fromStdString(reply->body))
                                        .object()[QStringLiteral("recognisers")]
                                        .toObject();
    return RecogniserPool{recognisers[QStringLiteral("in_use")].toInt(-1), recognisers[QStringLiteral("idle")].toInt(-1),
                          recognisers[QStringLiteral("loading")].toBool()};
}

// The sessions open on the backend, from the same status request; -1 when it does not answer.
inline int openSessions(const test::SpeechBackend& speech)
{
    httplib::Client client("127.0.0.1", speech.backend->realtimeUrl().port());
    const httplib::Result reply = client.Get("/v1/audio/transcriptions/realtime/status",
                                             {{"Authorization", "Bearer " + speech.realtimeToken().toStdString()}});
    if (!reply || reply->status != 200)
        return -1;
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply->body)).object()[QStringLiteral("sessions")].toInt(-1);
}

// Until the pool rests with its one warm spare (at most 30 s); false when it never did.
inline bool waitForOneSpare(const test::SpeechBackend& speech)
{
    return test::RealtimePeer::waitUntil([&] { return recogniserPool(speech).restsWithOneSpare(); });
}

// Eight realtime sessions at once (the most the backend takes), once those open before have closed,
// each a sentence of the set as fast as the socket takes it; the first two go away in the middle of
// theirs. Then a note's recording (the sentences, each with a pause after it; the first two alone when
// small) decoded whole by the transcription route. Empty when all went through, otherwise what went
// wrong.
inline QString recognitionBurst(const test::SpeechBackend& speech, const QList<test::SpokenSentence>& sentences,
                                bool small)
{
    constexpr int sessions = 8;
    constexpr int dropped = 2;
    // A session still closing (a dictation just done) would take one of the eight places.
    if (!test::RealtimePeer::waitUntil([&] { return openSessions(speech) == 0; }))
        return QStringLiteral("the backend still holds %1 realtime sessions before the burst").arg(openSessions(speech));
    std::vector<std::unique_ptr<test::RealtimePeer>> peers;
    for (int i = 0; i < sessions; ++i) {
        peers.push_back(std::make_unique<test::RealtimePeer>());
        if (!peers.back()->open(speech.realtimeUrl(), {QStringLiteral("realtime"), speech.realtimeToken()}))
            return QStringLiteral("no realtime session: ") + peers.back()->socket.errorString();
        const QJsonObject greeting = peers.back()->next();
        if (greeting[QStringLiteral("type")].toString() != QStringLiteral("session.created"))
            return QStringLiteral("realtime session %1 of %2 refused (%3 open on the backend): %4")
                .arg(i + 1)
                .arg(sessions)
                .arg(openSessions(speech))
                .arg(QString::fromUtf8(QJsonDocument(greeting).toJson(QJsonDocument::Compact)));
    }
    for (int i = 0; i < sessions; ++i) {
        const QByteArray& samples = sentences.at(i % sentences.size()).samples;
        if (i < dropped) {
            peers[i]->sendAudio(samples.left(samples.size() / 4 * 2));
            continue;
        }
        peers[i]->sendAudio(samples);
        peers[i]->send({{QStringLiteral("type"), QStringLiteral("input_audio.flush")}});
        peers[i]->send({{QStringLiteral("type"), QStringLiteral("input_audio.end")}});
    }
    runEventsFor(300);
    for (int i = 0; i < dropped; ++i)
        peers[i]->socket.abort();
    for (int i = dropped; i < sessions; ++i) {
        if (peers[i]->nextOfType(QStringLiteral("transcription.done")).isEmpty() || !peers[i]->waitForClose())
            return QStringLiteral("a session of the burst gave no text");
    }
    QByteArray recording;
    const QByteArray pause(16000 * 2 * 2, '\0');
    for (const test::SpokenSentence& sentence : sentences.mid(0, small ? 2 : sentences.size()))
        recording += sentence.samples + pause;
    if (speech.transcribedWhole(recording).isEmpty())
        return QStringLiteral("the note's recording gave no text");
    return {};
}

}  // namespace corvane::bench
