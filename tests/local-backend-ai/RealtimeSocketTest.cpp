// The realtime transcription websocket: the token check of its handshake and the session protocol.

#include "local-backend-ai/RealtimePeer.h"
#include "local-backend-ai/SpeechBackend.h"
#include "support/ScriptedServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// The status line the server answers an upgrade request with.
QByteArray upgradeStatus(quint16 port, const QByteArray& target, const QByteArray& protocols)
{
    // A plain TCP socket lets a test send any target and any subprotocol header and see the raw
    // status. The waitFor calls block by themselves, so no event loop has to run; each wait is
    // bounded by ten seconds.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10'000))
        return "no connection";
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    // A null array leaves the header out altogether; an empty but non-null one would still send
    // the header, with no value.
    if (!protocols.isNull())
        request += "Sec-WebSocket-Protocol: " + protocols + "\r\n";
    socket.write(request + "\r\n");
    QByteArray reply;
    // Reading stops at the first line end, since only the status line is compared, or when nothing
    // more arrives in time.
    while (!reply.contains("\r\n") && socket.waitForReadyRead(10'000))
        reply += socket.readAll();
    // Without a line end indexOf gives -1 and left(-1) an empty array, which starts with none of
    // the expected statuses.
    return reply.left(reply.indexOf("\r\n"));
}

// googletest builds a new fixture for each test, so every test talks to a backend of its own and
// no session or audio carries over from one test to the next.
class RealtimeSocketTest : public ::testing::Test {
protected:
    // The backend is built with the fixture's members, where nothing can be asserted, so its
    // problem is looked at here. A fatal failure in SetUp keeps the test's body from running.
    void SetUp() override { ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString(); }

    // Reads the greeting so that the peer's next unread message answers something the test itself
    // sent. The accepted session.update is not waited for, because it gets no reply: the flush
    // without audio reads its transcription.done as the very next message.
    void openSession(RealtimePeer& peer)
    {
        ASSERT_TRUE(peer.open(speech.realtimeUrl(), {u"realtime"_s, speech.realtimeToken()}))
            << peer.socket.errorString().toStdString();
        const QJsonObject created = peer.next();
        ASSERT_EQ(created[u"type"_s].toString(), u"session.created"_s);
        peer.send({{u"type"_s, u"session.update"_s},
                   {u"session"_s, QJsonObject{{u"audio_format"_s,
                                              QJsonObject{{u"encoding"_s, u"pcm_s16le"_s}, {u"sample_rate"_s, 16000}}}}}});
    }

    // Fatal assertions work only in functions returning void, so missing speech is recorded as a
    // failure here and the empty audio is still returned.
    QByteArray samples(const QString& sentence)
    {
        const QByteArray pcm = speech.audio.samples(sentence);
        EXPECT_FALSE(pcm.isEmpty()) << speech.audio.error().toStdString();
        return pcm;
    }

    SpeechBackend speech;
};

TEST_F(RealtimeSocketTest, TheHandshakeWantsARealtimeTokenThisBackendSigned)
{
    const quint16 port = quint16(speech.backend->realtimeUrl().port());
    // Without scheme and authority the path and the query are left, which is the form a request
    // line carries.
    const QByteArray target = speech.realtimeUrl().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toUtf8();
    const QByteArray good = speech.realtimeToken().toUtf8();
    // Carries the same claims as the good token under a signature made with another key, so the
    // signature alone can be the reason for its refusal.
    const QByteArray foreign = signedToken(claimsOf(QString::fromUtf8(good)), "another key").toUtf8();
    // Each row changes one thing against the accepted first row. The wrong path comes with a good
    // token, so its 404 cannot stem from the token check. Only the start of the status line is
    // compared, which leaves the reason phrase free.
    const struct {
        const char* name;
        QByteArray target;
        QByteArray protocols;
        QByteArray status;
    } cases[] = {
        {"the token after realtime", target, "realtime, " + good, "HTTP/1.1 101"},
        {"no subprotocols", target, QByteArray(), "HTTP/1.1 401"},
        {"realtime alone", target, "realtime", "HTTP/1.1 401"},
        {"the token first", target, good + ", realtime", "HTTP/1.1 401"},
        {"a third subprotocol", target, "realtime, " + good + ", other", "HTTP/1.1 401"},
        {"a token of another key", target, "realtime, " + foreign, "HTTP/1.1 401"},
        {"an expired token", target, "realtime, " + speech.realtimeToken(-1).toUtf8(), "HTTP/1.1 401"},
        {"a user's access token", target, "realtime, " + speech.session.accessToken.toUtf8(), "HTTP/1.1 401"},
        {"a token of another role", target, "realtime, " + speech.realtimeToken(840, u"authenticated"_s).toUtf8(),
         "HTTP/1.1 401"},
        {"garbage", target, "realtime, not-a-token", "HTTP/1.1 401"},
        {"another path", "/v1/audio/other?model=m", "realtime, " + good, "HTTP/1.1 404"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The streamed part is evaluated only when the check fails, and it then makes a second
        // handshake: the status printed is the answer to that one.
        EXPECT_TRUE(upgradeStatus(port, test.target, test.protocols).startsWith(test.status))
            << upgradeStatus(port, test.target, test.protocols).toStdString();
    }
}

TEST_F(RealtimeSocketTest, TheClientsSubprotocolsOpenASessionThatNegotiatesRealtime)
{
    RealtimePeer peer;
    ASSERT_TRUE(peer.open(speech.realtimeUrl(), {u"realtime"_s, speech.realtimeToken()}));
    // Of the two subprotocols offered the server has to pick the name, not the token that travels
    // beside it.
    EXPECT_EQ(peer.socket.subprotocol(), u"realtime"_s);
    const QJsonObject created = peer.next();
    EXPECT_EQ(created[u"type"_s].toString(), u"session.created"_s);
    EXPECT_EQ(created[u"session"_s][u"model"_s].toString(), u"voxtral-mini-transcribe-realtime-2602"_s);
    EXPECT_FALSE(created[u"session"_s][u"id"_s].toString().isEmpty());

    RealtimePeer refused;
    // open() gives false when the socket reports its disconnect before it was connected, and also
    // when neither has happened by the deadline of waitUntil.
    EXPECT_FALSE(refused.open(speech.realtimeUrl(), {u"realtime"_s, speech.realtimeToken(-10)}));
}

TEST_F(RealtimeSocketTest, EachFlushIsAnsweredInOrderAndTheEndClosesNormally)
{
    RealtimePeer peer;
    openSession(peer);
    const QString first = SpeechBackend::sentences().at(1);
    const QString second = SpeechBackend::sentences().at(0);
    peer.sendAudio(samples(first));
    peer.send({{u"type"_s, u"input_audio.flush"_s}});
    // The second stretch is sent before the first is answered: its text must still come second.
    peer.sendAudio(samples(second));
    peer.send({{u"type"_s, u"input_audio.flush"_s}});
    peer.send({{u"type"_s, u"input_audio.end"_s}});

    // nextOfType stops at the first transcription.done, so each pass collects only the deltas that
    // came before its own. A delta of the second stretch sent too early would land in the first
    // list and break the comparison.
    for (const QString& sentence : {first, second}) {
        SCOPED_TRACE(sentence.toStdString());
        QStringList deltas;
        const QJsonObject done = peer.nextOfType(u"transcription.done"_s, &deltas);
        EXPECT_EQ(done[u"text"_s].toString(), sentence);
        // The increments carry their own spaces: joined with nothing between them they must give
        // the sentence. One of four words has three spaces, hence four deltas.
        EXPECT_EQ(deltas.join(QString()), sentence);
        EXPECT_EQ(deltas.size(), sentence.count(u' ') + 1);  // one increment per word
    }
    ASSERT_TRUE(peer.waitForClose());
    EXPECT_EQ(peer.socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    // nextOfType passes over messages of other types without a word, errors included. The peer
    // keeps all it received, so they are looked for here.
    for (const QJsonObject& message : peer.received)
        EXPECT_NE(message[u"type"_s].toString(), u"error"_s) << QJsonDocument(message).toJson().toStdString();
}

TEST_F(RealtimeSocketTest, TheEndAloneFinishesTheAudioSinceTheLastFlush)
{
    RealtimePeer peer;
    openSession(peer);
    const QString sentence = SpeechBackend::sentences().at(2);
    peer.sendAudio(samples(sentence));
    // No flush comes before the end, so the end itself has to have the held audio transcribed
    // before the connection closes.
    peer.send({{u"type"_s, u"input_audio.end"_s}});
    EXPECT_EQ(peer.nextOfType(u"transcription.done"_s)[u"text"_s].toString(), sentence);
    EXPECT_TRUE(peer.waitForClose());
}

TEST_F(RealtimeSocketTest, AFlushWithoutAudioIsAnsweredWithEmptyText)
{
    RealtimePeer peer;
    openSession(peer);
    peer.send({{u"type"_s, u"input_audio.flush"_s}});
    // Taken with next() and not nextOfType(), so that a delta or an error ahead of the answer
    // would fail the test.
    const QJsonObject done = peer.next();
    EXPECT_EQ(done[u"type"_s].toString(), u"transcription.done"_s);
    // Compared as a JSON value, because toString() would give an empty string for a missing text
    // as well.
    EXPECT_EQ(done[u"text"_s], QJsonValue(u""_s));
}

TEST_F(RealtimeSocketTest, MessagesItCannotTakeGetAnErrorAndTheSessionGoesOn)
{
    RealtimePeer peer;
    openSession(peer);
    const struct {
        const char* name;
        QByteArray frame;
        const char* code;
    } cases[] = {
        {"not JSON", "hello", "invalid_message"},
        {"a JSON array", "[1,2]", "invalid_message"},
        {"an unknown type", R"({"type":"input_audio.commit"})", "unknown_type"},
        {"no type", R"({"audio":"AAAA"})", "unknown_type"},
        {"audio that is not base64", R"({"type":"input_audio.append","audio":"***"})", "invalid_audio"},
        {"audio that is not text", R"({"type":"input_audio.append","audio":12})", "invalid_audio"},
        {"another sample rate",
         R"({"type":"session.update","session":{"audio_format":{"encoding":"pcm_s16le","sample_rate":48000}}})",
         "unsupported_audio_format"},
        {"another encoding",
         R"({"type":"session.update","session":{"audio_format":{"encoding":"opus","sample_rate":16000}}})",
         "unsupported_audio_format"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Sent on the socket directly: the peer's send() takes an object and could produce neither
        // the broken JSON nor the array.
        peer.socket.sendTextMessage(QString::fromUtf8(test.frame));
        // One frame, one error. A second reply to the same frame would be read as the answer to
        // the next row and fail there.
        const QJsonObject error = peer.next();
        EXPECT_EQ(error[u"type"_s].toString(), u"error"_s);
        EXPECT_EQ(error[u"error"_s][u"code"_s].toString(), QLatin1String(test.code));
        EXPECT_FALSE(error[u"error"_s][u"message"_s].toString().isEmpty());
    }
    // Binary frames carry the same JSON.
    const QString sentence = SpeechBackend::sentences().at(1);
    // The whole sentence goes in a single message here, not in the 3200-byte pieces of sendAudio,
    // and on the session that has just answered all the errors above.
    const QByteArray pcm = samples(sentence);
    peer.socket.sendBinaryMessage(QJsonDocument(QJsonObject{{u"type"_s, u"input_audio.append"_s},
                                                            {u"audio"_s, QString::fromLatin1(pcm.toBase64())}})
                                      .toJson(QJsonDocument::Compact));
    peer.socket.sendBinaryMessage(R"({"type":"input_audio.flush"})");
    EXPECT_EQ(peer.nextOfType(u"transcription.done"_s)[u"text"_s].toString(), sentence);
}

TEST_F(RealtimeSocketTest, StoppingTheBackendEndsOpenSessionsAndExitsCleanly)
{
    RealtimePeer peer;
    openSession(peer);
    peer.sendAudio(samples(SpeechBackend::sentences().at(1)));  // held, never flushed
    // Runs the event loop until the socket has handed everything to the system; without this the
    // audio could still sit in the client when the backend is stopped.
    ASSERT_TRUE(RealtimePeer::waitUntil([&] { return peer.socket.bytesToWrite() == 0; }));
    EXPECT_TRUE(speech.backend->stop());
    EXPECT_TRUE(peer.waitForClose());
}

TEST(RealtimeSocketForwarding, FlushedAudioGoesToTheTranscriptionEndpointWithTheTurboModel)
{
    ManualClock clock;
    ScriptedServer upstream{clock};
    // The spaces and the line end around the text are there to be trimmed: the client must get
    // "forwarded words" alone.
    upstream.script("/v1/audio/transcriptions", {200, R"({"text":"  forwarded words \n"})"});
    // Declared before the backend, as the scripted server is, and so destroyed after it: the key
    // file and the service exist for as long as the backend runs.
    QTemporaryDir keys;
    SpeechBackend speech({u"--transcription-url"_s, upstream.url().toString() + u"/v1/audio/transcriptions"_s,
                          u"--transcription-key-file"_s, writeKeyFile(keys.path(), "gsk-realtime")});
    ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
    RealtimePeer peer;
    ASSERT_TRUE(peer.open(speech.realtimeUrl(), {u"realtime"_s, speech.realtimeToken()}));
    ASSERT_EQ(peer.next()[u"type"_s].toString(), u"session.created"_s);
    // 6400 bytes are 0.2 seconds, which sendAudio splits into two messages. No session.update was
    // sent, so the audio is taken without one too.
    const QByteArray pcm = QByteArray(6400, '\x01');
    peer.sendAudio(pcm);
    peer.send({{u"type"_s, u"input_audio.flush"_s}});
    QStringList deltas;
    EXPECT_EQ(peer.nextOfType(u"transcription.done"_s, &deltas)[u"text"_s].toString(), u"forwarded words"_s);
    // A forwarded stretch comes back as one delta with the whole text, unlike the local decoder's
    // one increment per word.
    EXPECT_EQ(deltas, QStringList{u"forwarded words"_s});

    ASSERT_EQ(upstream.requests().size(), 1);
    const ScriptedServer::Request& sent = upstream.requests().first();
    EXPECT_EQ(sent.headers.value("authorization"), "Bearer gsk-realtime");
    EXPECT_TRUE(sent.body.contains("name=\"model\"\r\n\r\nwhisper-large-v3-turbo\r\n"));
    // The stretch travels as a 16 kHz mono WAV file.
    const qsizetype riff = sent.body.indexOf("RIFF");
    // Fatal, because the offsets below count from this position and -1 would point them at
    // unrelated bytes.
    ASSERT_GE(riff, 0);
    // A plain PCM WAV header takes 44 bytes: 12 for RIFF and WAVE, 24 for the format chunk, 8 for
    // the head of the data chunk. The samples follow directly.
    EXPECT_EQ(sent.body.mid(riff + 44, pcm.size()), pcm);

    // From here the service answers 500. The session is the same one, so the failure has to arrive
    // as an error message, with the upstream status in its text.
    upstream.script("/v1/audio/transcriptions", {500, R"({"error":"down"})"});
    peer.sendAudio(pcm);
    peer.send({{u"type"_s, u"input_audio.flush"_s}});
    const QJsonObject error = peer.nextOfType(u"error"_s);
    EXPECT_EQ(error[u"error"_s][u"code"_s].toString(), u"transcription_failed"_s);
    EXPECT_TRUE(error[u"error"_s][u"message"_s].toString().contains(u"500"_s));
}

// The errors a peer received, by code.
QStringList errorCodes(const RealtimePeer& peer)
{
    // Goes through everything received, whether or not a test has read it, so errors that
    // nextOfType skipped are counted as well.
    QStringList codes;
    for (const QJsonObject& message : peer.received) {
        if (message[u"type"_s].toString() == u"error"_s)
            codes << message[u"error"_s][u"code"_s].toString();
    }
    return codes;
}

// Puts all the samples in one message whatever their size. The limit is tested on messages taken
// or dropped whole, which sendAudio's splitting into 3200-byte pieces would blur.
QJsonObject appendMessage(const QByteArray& samples)
{
    return {{u"type"_s, u"input_audio.append"_s}, {u"audio"_s, QString::fromLatin1(samples.toBase64())}};
}

TEST(RealtimeSocketLimits, AudioPastTheSegmentLimitIsDroppedWithTooMuchAudioAndWhatFitsIsTranscribed)
{
    ManualClock clock;
    ScriptedServer upstream{clock};
    upstream.script("/v1/audio/transcriptions", {200, R"({"text":"forwarded"})"});
    QTemporaryDir keys;
    // One second between two flushes instead of ten minutes: 32,000 bytes of 16 kHz 16-bit samples.
    SpeechBackend speech({u"--transcription-url"_s, upstream.url().toString() + u"/v1/audio/transcriptions"_s,
                          u"--transcription-key-file"_s, writeKeyFile(keys.path(), "gsk-realtime"),
                          u"--realtime-segment-limit"_s, u"1"_s});
    ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
    RealtimePeer peer;
    ASSERT_TRUE(peer.open(speech.realtimeUrl(), {u"realtime"_s, speech.realtimeToken()}));
    ASSERT_EQ(peer.next()[u"type"_s].toString(), u"session.created"_s);

    // The three fill bytes differ, so the uploaded body shows which of the pieces went into it.
    const QByteArray kept(30000, '\x01');
    const QByteArray past(6400, '\x02');  // 36,400 in all: dropped whole
    const QByteArray fits(2000, '\x03');  // 32,000 in all: taken
    peer.sendAudio(kept);
    peer.send(appendMessage(past));
    // Waiting for the refusal here also shows that it comes with the message that went too far and
    // not only with the flush.
    const QJsonObject refused = peer.nextOfType(u"error"_s);
    EXPECT_EQ(refused[u"error"_s][u"code"_s].toString(), u"too_much_audio"_s);
    EXPECT_EQ(refused[u"error"_s][u"message"_s].toString(), u"Flush before one second of audio; this audio was dropped."_s);
    // 30,000 + 2,000 is exactly 32,000, so the limit itself is still allowed. It also shows that
    // the dropped 6,400 bytes were not counted: with them even this piece would be too much.
    peer.send(appendMessage(fits));
    peer.send({{u"type"_s, u"input_audio.flush"_s}});
    EXPECT_EQ(peer.nextOfType(u"transcription.done"_s)[u"text"_s].toString(), u"forwarded"_s);

    // The limit is per stretch: after the flush a whole second fits again.
    const QByteArray second(32000, '\x04');
    peer.sendAudio(second);
    peer.send({{u"type"_s, u"input_audio.end"_s}});
    EXPECT_EQ(peer.nextOfType(u"transcription.done"_s)[u"text"_s].toString(), u"forwarded"_s);
    EXPECT_TRUE(peer.waitForClose());
    EXPECT_EQ(errorCodes(peer), QStringList{u"too_much_audio"_s}) << "only the audio past the limit was refused";

    // What went upstream: each stretch as a WAV file of exactly the audio taken.
    ASSERT_EQ(upstream.requests().size(), 2);
    const struct {
        QByteArray samples;
    } stretches[] = {{kept + fits}, {second}};
    for (qsizetype i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QByteArray& body = upstream.requests().at(i).body;
        const qsizetype riff = body.indexOf("RIFF");
        ASSERT_GE(riff, 0);
        // Bytes 40 to 43 of the header hold the length of the data chunk, low byte first: 32,000
        // for both stretches.
        EXPECT_EQ(qFromLittleEndian<quint32>(body.constData() + riff + 40), quint32(stretches[i].samples.size()));
        EXPECT_EQ(body.mid(riff + 44, stretches[i].samples.size()), stretches[i].samples);
        EXPECT_FALSE(body.contains(past)) << "the refused audio went nowhere";
    }
}

TEST(RealtimeSocketLimits, AudioPastTheLimitIsNotDecodedHere)
{
    // No transcription service is configured, so the backend's own decoder does the work, with
    // five seconds allowed for a stretch.
    SpeechBackend speech({u"--realtime-segment-limit"_s, u"5"_s});
    ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
    const QString said = SpeechBackend::sentences().at(1);
    const QByteArray sentence = speech.audio.samples(said);
    const QByteArray other = speech.audio.samples(SpeechBackend::sentences().at(2));
    ASSERT_FALSE(sentence.isEmpty() || other.isEmpty()) << speech.audio.error().toStdString();
    const qsizetype limit = 5 * 32000;
    // The padding below is the limit less this size, which must not be negative.
    ASSERT_LT(sentence.size(), limit);
    RealtimePeer peer;
    ASSERT_TRUE(peer.open(speech.realtimeUrl(), {u"realtime"_s, speech.realtimeToken()}));
    ASSERT_EQ(peer.next()[u"type"_s].toString(), u"session.created"_s);
    // The sentence, then silence up to the limit: the other sentence has no room left.
    peer.sendAudio(sentence + QByteArray(limit - sentence.size(), '\0'));
    peer.send(appendMessage(other));
    EXPECT_EQ(peer.nextOfType(u"error"_s)[u"error"_s][u"code"_s].toString(), u"too_much_audio"_s);
    peer.send({{u"type"_s, u"input_audio.flush"_s}});
    // Exactly the first sentence: a word from the other one would mean that refused audio had
    // reached the decoder.
    EXPECT_EQ(peer.nextOfType(u"transcription.done"_s)[u"text"_s].toString(), said);
    EXPECT_EQ(errorCodes(peer), QStringList{u"too_much_audio"_s});
}

// A websocket client on a plain socket, so that it can stop reading altogether: with a small receive
// window, what the server sends it piles up in the server's buffers, and its close frame with it.
class SilentClient {
public:
    // Closes the descriptor without a websocket close frame. Until then the connection stays open
    // from this side, so in the test below it is the server that has to end the session.
    ~SilentClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Opens a session; false when the upgrade was not accepted.
    bool open(const QUrl& url, const QString& token)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect, because the window offered to the server is settled as the
        // connection is made.
        const int window = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(url.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        write("GET " + url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toUtf8() +
              " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
              "Sec-WebSocket-Protocol: realtime, " + token.toUtf8() + "\r\n\r\n");
        char chunk[4096];
        // The answer may come in several pieces, or with the first frames behind it; those stay in
        // the reply. A recv of 0 means the server closed the connection, a negative one an error.
        while (!reply.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return false;
            reply.append(chunk, got);
        }
        return reply.startsWith("HTTP/1.1 101");
    }

    // One text frame, masked as a client's must be.
    bool sendText(const QByteArray& text)
    {
        const QByteArray mask = "\x12\x34\x56\x78";
        QByteArray frame;
        // The final-fragment bit together with the opcode for text: the whole message is in this
        // one frame.
        frame += char(0x81);
        // The high bit says that a mask follows. Lengths below 126 fit in the same byte: 111 gives
        // 0xEF. Longer ones put 126 there and the length in the next two bytes, high byte first,
        // so a text may have at most 65,535 bytes.
        if (text.size() < 126) {
            frame += char(0x80 | text.size());
        } else {
            frame += char(0x80 | 126);
            frame += char(text.size() >> 8);
            frame += char(text.size() & 0xff);
        }
        frame += mask;
        // Each byte is combined with the mask byte at its position modulo four; the server undoes
        // it the same way.
        for (qsizetype i = 0; i < text.size(); ++i)
            frame += char(text[i] ^ mask[i % 4]);
        return write(frame);
    }

    // The client's own port.
    [[nodiscard]] quint16 port() const
    {
        // The system chose this port at connect. Together with the server's port it picks out the
        // connection in /proc/net/tcp.
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    QByteArray reply;  // the upgrade's answer, and whatever came with it

private:
    bool write(const QByteArray& bytes)
    {
        // A send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns
        // a connection the server has closed into an error return, where SIGPIPE would end the
        // test process.
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t sent = ::send(m_fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            at += sent;
        }
        return true;
    }

    int m_fd = -1;
};

// The bytes the kernel holds in the send queue of the local socket from port `from` to port `to` on
// 127.0.0.1, from /proc/net/tcp; -1 when there is no such socket.
qint64 sendQueue(quint16 from, quint16 to)
{
    QFile table(u"/proc/net/tcp"_s);
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray local = "0100007F:" + QByteArray::number(from, 16).toUpper().rightJustified(4, '0');
    const QByteArray remote = "0100007F:" + QByteArray::number(to, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        // Columns are padded with spaces, so they are collapsed before the split. Field 1 is then
        // the local end, field 2 the remote one, and field 4 the send and receive queues as two
        // hex numbers with a colon between them.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Both ends of the connection are in the table, as both are on this machine. The order of
        // local and remote selects the one asked for; the other has them swapped.
        if (fields.size() > 4 && fields[1] == local && fields[2] == remote)
            return fields[4].split(':').value(0).toLongLong(nullptr, 16);
    }
    return -1;
}

TEST(RealtimeSocketLimits, AClientThatNeverReadsItsCloseIsCutOff)
{
    // One second instead of the ten a real client gets (the options' default, tested with them).
    SpeechBackend speech({u"--realtime-close-timeout"_s, u"1"_s});
    ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
    // Asks over a separate HTTP connection how many sessions are open. No answer, or one without
    // the count, gives -1, which can be mistaken neither for an open session nor for none.
    const auto sessions = [&] {
        httplib::Client client("127.0.0.1", speech.backend->realtimeUrl().port());
        client.set_read_timeout(30);
        const httplib::Result reply = client.Get("/v1/audio/transcriptions/realtime/status",
                                                 {{"Authorization", "Bearer " + speech.realtimeToken().toStdString()}});
        return reply ? QJsonDocument::fromJson(QByteArray::fromStdString(reply->body)).object()[u"sessions"_s].toInt(-1)
                     : -1;
    };

    SilentClient client;
    ASSERT_TRUE(client.open(speech.realtimeUrl(), speech.realtimeToken())) << client.reply.toStdString();
    EXPECT_EQ(sessions(), 1);
    // Errors to answer, which the client never reads, sent in rounds until the kernel's queue of the
    // server's socket stops growing: its buffers are full and the rest waits in the server's own, with
    // the close frame to come behind it. Each round is seen through before the next (the status answers
    // from the same thread), and is far less than the unread replies a session drops its client for.
    const QByteArray unknown = R"({"type":")" + QByteArray(100, 'x') + R"("})";
    // No reading can equal -1, as a missing socket fails the test first, so at least two rounds
    // are needed before the queue counts as full.
    qint64 queued = -1;
    bool full = false;
    for (int round = 0; round < 100 && !full; ++round) {
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(client.sendText(unknown));
        ASSERT_EQ(sessions(), 1) << "not dropped for a backlog, round " << round;
        const qint64 now = sendQueue(quint16(speech.backend->realtimeUrl().port()), client.port());
        ASSERT_GE(now, 0) << "the server's socket is in /proc/net/tcp";
        // Two equal readings in a row mean that a further thousand errors added nothing to the
        // kernel's queue.
        full = now == queued;
        queued = now;
    }
    ASSERT_TRUE(full) << "the server's socket took everything";
    // The server answers this with a close frame that has to wait behind all the unread errors.
    ASSERT_TRUE(client.sendText(R"({"type":"input_audio.end"})"));

    // The close never reaches the client. The server ends the connection all the same, by the close of
    // its socket (which here drops what the client left unread) or else once the session's wait for
    // the client's answer runs out, and the session goes.
    const QDeadlineTimer deadline(60'000);
    int open = sessions();
    // A status that could not be read is -1 and keeps the loop going, so a server that does not
    // answer is not taken for one whose session has ended.
    while (open != 0 && !deadline.hasExpired()) {
        QThread::msleep(100);
        open = sessions();
    }
    EXPECT_EQ(open, 0) << "the session still waits for its client";
}

}  // namespace
}  // namespace corvane::test
