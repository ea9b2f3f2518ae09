#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class QWebSocket;

namespace corvane::localbackend {

class SpeechService;

// One realtime transcription session on an accepted websocket. It greets with "session.created",
// takes "session.update", "input_audio.append", "input_audio.flush" and "input_audio.end", and answers
// every flush, in order, with the text of the audio since the previous one: a
// "transcription.text.delta" per word, then "transcription.done". After "input_audio.end" it finishes
// the audio it holds and closes with code 1000. Anything it cannot take gets an "error" message.
class RealtimeSession : public QObject {
public:
    // Audio held between two flushes: ten minutes.
    static constexpr qsizetype largestSegment = 10 * 60 * 16000 * 2;

    RealtimeSession(QWebSocket* socket, SpeechService& speech, QString model, QObject* parent);

private:
    void receive(const QByteArray& frame);
    void configure(const QJsonObject& session);
    void append(const QJsonObject& message);
    void flush();
    void end();
    void next();
    void send(const QJsonObject& message);
    void sendError(const QString& code, const QString& message);
    void closeWhenDone();

    QWebSocket* m_socket;
    SpeechService& m_speech;
    QString m_id;
    QString m_model;
    QByteArray m_segment;
    QList<QByteArray> m_queue;  // flushed stretches waiting for their text, oldest first
    bool m_busy = false;
    bool m_ended = false;
};

}  // namespace corvane::localbackend
