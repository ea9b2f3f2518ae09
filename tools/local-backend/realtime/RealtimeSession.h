#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QWebSocket;

namespace corvane::localbackend {

class SpeechService;
class StreamDecoder;

// One realtime transcription session on an accepted websocket. It greets with "session.created",
// takes "session.update", "input_audio.append", "input_audio.flush" and "input_audio.end", and answers
// every flush, in order, with the text of the audio since the previous one: a
// "transcription.text.delta" per word, then "transcription.done". After "input_audio.end" it finishes
// the audio it holds and closes with code 1000. Anything it cannot take gets an "error" message.
//
// With the offline recogniser the audio is decoded while it arrives, on a decoder of the session's own
// on a pool thread: a flush leaves only the end of the search (and of the quiet before it no more than
// a short margin), and words the search has settled on go out as deltas before it. Forwarded to a transcription service, each flushed stretch goes whole.
class RealtimeSession : public QObject {
public:
    // Replies a client has left unread, past which it is dropped with its decoder.
    static constexpr qint64 largestBacklog = 1024 * 1024;

    // From the command line (Options).
    struct Limits {
        // Audio between two flushes, and audio waiting to be decoded; more is dropped with
        // "too_much_audio".
        std::chrono::seconds largestSegment;
        // How long the close waits for the client's answer; a client that never reads it is cut off.
        std::chrono::milliseconds closingTimeout;
    };

    RealtimeSession(QWebSocket* socket, SpeechService& speech, QString model, Limits limits, QObject* parent);
    ~RealtimeSession() override;

private:
    void receive(const QByteArray& frame);
    void configure(const QJsonObject& session);
    void append(const QJsonObject& message);
    void flush();
    void end();
    void next();
    void heard(const QStringList& words);
    void decoded(const QString& text, const QStringList& words);
    void failed(const QString& problem);
    void sendWords(const QStringList& words, qsizetype from, qsizetype to);
    void send(const QJsonObject& message);
    void sendError(const QString& code, const QString& message);
    void closeWhenDone();

    QWebSocket* m_socket;
    SpeechService& m_speech;
    QString m_id;
    QString m_model;
    Limits m_limits;
    qsizetype m_largestSegmentBytes;
    qsizetype m_segmentBytes = 0;  // audio since the last flush
    bool m_ended = false;

    // Decoded here as it comes.
    std::shared_ptr<StreamDecoder> m_decoder;
    int m_unanswered = 0;     // flushed stretches whose text has not come yet
    QStringList m_sent;       // the words of the stretch being decoded that went out as deltas
    QList<QStringList> m_recent;  // its latest hypotheses, oldest first
    bool m_revised = false;   // a hypothesis changed a word already sent: no more deltas before the text

    // Forwarded whole.
    QByteArray m_segment;
    QList<QByteArray> m_queue;  // flushed stretches waiting for their text, oldest first
    bool m_busy = false;
};

}  // namespace corvane::localbackend
