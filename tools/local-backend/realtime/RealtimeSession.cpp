/*
 * Runs one client's transcription over a websocket, from its JSON messages to deltas and final
 * texts. Audio passes through receive() and append() and then takes one of two ways, fixed at
 * construction: with m_decoder set it is decoded as it arrives and comes back through heard(),
 * decoded() or failed(); without it, it is collected in m_segment and sent off whole by next(),
 * one stretch at a time. Both ways end in closeWhenDone(), which closes the socket once the input
 * has ended and no flush is waiting for its answer. The session owns the socket and is deleted
 * when that disconnects.
 */
#include "realtime/RealtimeSession.h"

#include "data/Crypto.h"
#include "realtime/StreamDecoder.h"
#include "speech/SpeechService.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace corvane::localbackend {

namespace {

constexpr qint64 largestMessage = 1024 * 1024;  // a 100 ms chunk is about 4 KB of base64
// 16000 samples of two bytes each: 32000 bytes a second.
constexpr qsizetype bytesPerSecond = 16000 * 2;
// A word goes out as a delta once this many hypotheses in a row agree on it, and a later word follows.
constexpr qsizetype settledAfter = 3;

QJsonObject audioFormat()
{
    return QJsonObject{{QStringLiteral("encoding"), QStringLiteral("pcm_s16le")}, {QStringLiteral("sample_rate"), 16000}};
}

// "ten minutes", "one minute", "90 seconds": how much audio the segment limit lets through, for its
// error messages.
QString spoken(std::chrono::seconds duration)
{
    static const char* const words[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    const qint64 seconds = duration.count();
    // A whole number of minutes is given in minutes: 720 seconds become "12 minutes" and 5 seconds
    // "five seconds". Numbers above ten stay as digits.
    const bool inMinutes = seconds % 60 == 0;
    const qint64 count = inMinutes ? seconds / 60 : seconds;
    const QString number = count >= 1 && count <= 10 ? QString::fromLatin1(words[count - 1]) : QString::number(count);
    const QString unit = inMinutes ? QStringLiteral("minute") : QStringLiteral("second");
    return number + u' ' + unit + (count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

// The segment limit is turned into bytes once: 600 seconds make 600 * 32000 = 19,200,000 bytes.
RealtimeSession::RealtimeSession(QWebSocket* socket, SpeechService& speech, QString model, Limits limits,
                                 QObject* parent)
    : QObject(parent),
      m_socket(socket),
      m_speech(speech),
      m_id(QStringLiteral("sess_") + crypto::newUuid().remove(u'-')),
      m_model(std::move(model)),
      m_limits(limits),
      m_largestSegmentBytes(qsizetype(limits.largestSegment.count()) * bytesPerSecond)
{
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(largestMessage);
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) { receive(text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& data) { receive(data); });
    // The one way a session ends: close() and abort() elsewhere lead here, and the destructor then
    // stops the decoder.
    connect(socket, &QWebSocket::disconnected, this, &QObject::deleteLater);
    if (m_speech.decodesHere()) {
        // The stream callbacks capture speech and not this, since a step still running on the pool
        // can keep the decoder alive after the session is gone. The events do capture this; the
        // decoder posts them to the session's thread and posts none after stop().
        m_decoder = std::make_shared<StreamDecoder>(
            [&speech] { return speech.takeStream(); },
            [&speech](std::unique_ptr<SpeechRecognizer::Stream> stream) { speech.giveBack(std::move(stream)); },
            m_speech.decoders(), this,
            StreamDecoder::Events{[this](const QStringList& words) { heard(words); },
                                  [this](const SpeechRecognizer::Recognition& recognition) {
                                      QStringList words;
                                      for (const SpeechRecognizer::Word& word : recognition.words)
                                          words.append(word.text);
                                      decoded(recognition.text, words);
                                  },
                                  [this](const QString& problem) { failed(problem); }});
    }
    send({{QStringLiteral("type"), QStringLiteral("session.created")},
          {QStringLiteral("session"), QJsonObject{{QStringLiteral("id"), m_id},
                                                  {QStringLiteral("model"), m_model},
                                                  {QStringLiteral("audio_format"), audioFormat()}}}});
}

RealtimeSession::~RealtimeSession()
{
    // Work not started is dropped; the decoder goes when its step in progress ends.
    if (m_decoder)
        m_decoder->stop();
}

// Text and binary frames are treated alike. Bytes that do not parse give a document that is no
// object, so they get the same error as a JSON array.
void RealtimeSession::receive(const QByteArray& frame)
{
    const QJsonDocument document = QJsonDocument::fromJson(frame);
    if (!document.isObject()) {
        sendError(QStringLiteral("invalid_message"), QStringLiteral("A message must be one JSON object."));
        return;
    }
    const QJsonObject message = document.object();
    const QString type = message.value(QLatin1String("type")).toString();
    // Checked before the type, so once the input has ended even an unknown type is answered with
    // "input_ended".
    if (m_ended) {
        sendError(QStringLiteral("input_ended"), QStringLiteral("The input audio has ended."));
        return;
    }
    if (type == QLatin1String("session.update"))
        configure(message.value(QLatin1String("session")).toObject());
    else if (type == QLatin1String("input_audio.append"))
        append(message);
    else if (type == QLatin1String("input_audio.flush"))
        flush();
    else if (type == QLatin1String("input_audio.end"))
        end();
    else
        sendError(QStringLiteral("unknown_type"),
                  QStringLiteral("Unknown message type \"%1\".").arg(type.left(100)));
}

// Changes nothing in the session: it only reports a format it cannot take, and a format that fits
// gets no reply.
void RealtimeSession::configure(const QJsonObject& session)
{
    if (!session.contains(QLatin1String("audio_format")))
        return;
    const QJsonObject format = session.value(QLatin1String("audio_format")).toObject();
    if (format.value(QLatin1String("encoding")).toString() != QLatin1String("pcm_s16le")
        || format.value(QLatin1String("sample_rate")).toDouble() != 16000)
        sendError(QStringLiteral("unsupported_audio_format"),
                  QStringLiteral("Only pcm_s16le audio at 16000 Hz is supported."));
}

void RealtimeSession::append(const QJsonObject& message)
{
    const auto decoded = QByteArray::fromBase64Encoding(message.value(QLatin1String("audio")).toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // A missing or non-string "audio" reads as an empty string, which decodes without error, hence
    // the separate type check.
    if (!decoded || !message.value(QLatin1String("audio")).isString()) {
        sendError(QStringLiteral("invalid_audio"), QStringLiteral("\"audio\" must be base64 text."));
        return;
    }
    // The chunk is dropped whole and the count stays as it was. With a limit of 60 seconds,
    // 1,920,000 bytes, and 1,918,000 already taken, a chunk of 3,200 is refused but one of 2,000
    // still fits.
    if (m_segmentBytes + decoded.decoded.size() > m_largestSegmentBytes) {
        sendError(QStringLiteral("too_much_audio"),
                  QStringLiteral("Flush before %1 of audio; this audio was dropped.").arg(spoken(m_limits.largestSegment)));
        return;
    }
    // Sent faster than it is decoded, audio would pile up in the session's queue without end.
    if (m_decoder && m_decoder->queuedBytes() + decoded.decoded.size() > m_largestSegmentBytes) {
        sendError(QStringLiteral("too_much_audio"),
                  QStringLiteral("More than %1 of audio would wait to be decoded; this audio was dropped.")
                      .arg(spoken(m_limits.largestSegment)));
        return;
    }
    // Counted only after both checks, so dropped audio does not use up the segment.
    m_segmentBytes += decoded.decoded.size();
    m_speech.noteActivity();
    if (m_decoder)
        m_decoder->feed(decoded.decoded);
    else
        m_segment.append(decoded.decoded);
}

// Ends the current stretch, even an empty one, and so makes room for a full segment again.
void RealtimeSession::flush()
{
    m_segmentBytes = 0;
    if (m_decoder) {
        // Goes down again in decoded() or failed(), one of which answers each finish(); until then
        // the session does not close.
        ++m_unanswered;
        m_decoder->finish();
        return;
    }
    // The exchange leaves m_segment empty for the audio that follows.
    m_queue.append(std::exchange(m_segment, {}));
    next();
}

void RealtimeSession::end()
{
    m_ended = true;
    // Audio not flushed yet still gets its answer; with none left over, no extra
    // "transcription.done" is sent.
    if (m_segmentBytes > 0)
        flush();
    if (m_decoder)
        closeWhenDone();
    else
        next();
}

// Sends the words that have stopped changing. Say the last three hypotheses are "so we", "so we
// go" and "so we go": only "so" goes out, as the oldest has nothing after "we". One more "so we
// go" releases "we", while "go" waits as the newest word.
void RealtimeSession::heard(const QStringList& words)
{
    m_recent.append(words);
    if (m_recent.size() > settledAfter)
        m_recent.removeFirst();
    if (m_revised)
        return;
    // Only the common length is compared, so a hypothesis that merely became shorter is no
    // revision. After "so we" was sent, "so he goes" is one.
    for (qsizetype i = 0; i < m_sent.size() && i < words.size(); ++i) {
        if (words[i] != m_sent[i]) {
            // Deltas only add: the text of the stretch will say what it is.
            m_revised = true;
            return;
        }
    }
    if (m_recent.size() < settledAfter)
        return;
    // Words every recent hypothesis agrees on, short of the newest word, which the next audio may change.
    qsizetype settled = 0;
    while (settled + 1 < words.size()
           && std::all_of(m_recent.cbegin(), m_recent.cend(), [&](const QStringList& recent) {
                  return recent.size() > settled + 1 && recent[settled] == words[settled];
              }))
        ++settled;
    // When fewer words are settled than were already sent, the range is empty and nothing goes
    // out.
    sendWords(words, m_sent.size(), settled);
}

void RealtimeSession::decoded(const QString& text, const QStringList& words)
{
    // If the final words begin with those sent, the rest follow as deltas: "so we" sent and "so we
    // go" final add " go". Otherwise the client has to rely on the full text in
    // "transcription.done".
    const bool extends = !m_revised && m_sent.size() <= words.size() && words.mid(0, m_sent.size()) == m_sent;
    if (extends)
        sendWords(words, m_sent.size(), words.size());
    send({{QStringLiteral("type"), QStringLiteral("transcription.done")}, {QStringLiteral("text"), text}});
    // The decoder works through its steps in order, so the next hypothesis belongs to the next
    // stretch and must not be compared with these words.
    m_sent.clear();
    m_recent.clear();
    m_revised = false;
    --m_unanswered;
    closeWhenDone();
}

// Answers a flush in place of decoded(), so it clears the same state and lowers the same count;
// without that the session would never close after the end.
void RealtimeSession::failed(const QString& problem)
{
    sendError(QStringLiteral("transcription_failed"), problem);
    m_sent.clear();
    m_recent.clear();
    m_revised = false;
    --m_unanswered;
    closeWhenDone();
}

void RealtimeSession::sendWords(const QStringList& words, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i) {
        // Every word but the first of a stretch carries a leading space, so a client can join the
        // deltas as they come: "so", " we".
        send({{QStringLiteral("type"), QStringLiteral("transcription.text.delta")},
              {QStringLiteral("text"), i == 0 ? words[i] : QLatin1Char(' ') + words[i]}});
        m_sent.append(words[i]);
    }
}

// One transcription at a time keeps the answers in the order of the flushes.
void RealtimeSession::next()
{
    if (m_busy)
        return;
    if (m_queue.isEmpty()) {
        closeWhenDone();
        return;
    }
    m_busy = true;
    // The outcome may arrive after the client has gone and the session has been deleted.
    QPointer<RealtimeSession> self(this);
    m_speech.transcribe(m_queue.takeFirst(), [self](SpeechService::Outcome outcome) {
        if (!self)
            return;
        if (outcome.transcript) {
            const SpeechService::Transcript& transcript = *outcome.transcript;
            QStringList increments;
            for (const auto& word : transcript.words)
                increments.append(increments.isEmpty() ? word.text : QLatin1Char(' ') + word.text);
            // A transcript with text but no word list goes out as a single delta.
            if (transcript.words.isEmpty() && !transcript.text.isEmpty())
                increments.append(transcript.text);
            for (const QString& increment : increments)
                self->send({{QStringLiteral("type"), QStringLiteral("transcription.text.delta")},
                            {QStringLiteral("text"), increment}});
            self->send({{QStringLiteral("type"), QStringLiteral("transcription.done")},
                        {QStringLiteral("text"), transcript.text}});
        } else {
            self->sendError(QStringLiteral("transcription_failed"), outcome.error);
        }
        // Queued, so a long run of flushes does not nest one callback in the next.
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (!self)
                    return;
                // m_busy stays set until this queued call, so a flush arriving in between only
                // joins the queue.
                self->m_busy = false;
                self->next();
            },
            Qt::QueuedConnection);
    });
}

// Tried after each answer and at the end of the input. The queue and m_busy cover forwarded
// stretches, m_unanswered those decoded here; on either way the other's state stays at rest.
void RealtimeSession::closeWhenDone()
{
    if (!m_ended || m_busy || !m_queue.isEmpty() || m_unanswered != 0)
        return;
    m_socket->close(QWebSocketProtocol::CloseCodeNormal);
    // Should the close wait for what is still unsent, a client that reads nothing is cut off after a while.
    QTimer::singleShot(m_limits.closingTimeout, this, [this] { m_socket->abort(); });
}

void RealtimeSession::send(const QJsonObject& message)
{
    // A client that leaves its replies unread is not kept, nor its decoder.
    if (m_socket->bytesToWrite() > largestBacklog) {
        // Deletion follows later from the event loop, so a caller in the middle of a loop of sends
        // can still return normally.
        m_socket->abort();
        return;
    }
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void RealtimeSession::sendError(const QString& code, const QString& message)
{
    send({{QStringLiteral("type"), QStringLiteral("error")},
          {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}});
}

}  // namespace corvane::localbackend
