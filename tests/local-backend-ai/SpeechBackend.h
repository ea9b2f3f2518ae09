#pragma once

#include "local-backend/BackendHttp.h"
#include "local-backend-ai/SpokenAudio.h"
#include "support/LocalBackend.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace corvane::test {

// The local backend started with a sentence grammar (or, when asked, with the English language model it
// uses by default), a signed-in user, and synthetic speech of the grammar's sentences.
class SpeechBackend {
public:
    enum class Recogniser { SentenceGrammar, LanguageModel };

    static const QStringList& sentences();
    // The signed-in user's address and password.
    static QString email() { return QStringLiteral("speaker@example.org"); }
    static QString password() { return QStringLiteral("correct horse"); }

    // extraArguments go to the backend's command line after the grammar.
    explicit SpeechBackend(QStringList extraArguments = {}, Recogniser recogniser = Recogniser::SentenceGrammar);

    // Empty when all is well; otherwise what went wrong, for ASSERT_TRUE(...isEmpty()) << ...
    [[nodiscard]] QString problem() const;

    // "Authorization" with the user's access token, and the key.
    [[nodiscard]] httplib::Headers userHeaders() const { return http->headers(session.accessToken); }
    // A realtime session token as the gateway issues it, signed with the backend's key; seconds from now
    // until it expires (negative: already expired).
    [[nodiscard]] QString realtimeToken(qint64 expiresIn = 840, const QString& role = QStringLiteral("realtime")) const;
    // The realtime service's URL with its path and model.
    [[nodiscard]] QUrl realtimeUrl() const;
    // The text of 16 kHz mono 16-bit samples decoded whole by the transcription route; empty when none
    // came.
    [[nodiscard]] QString transcribedWhole(const QByteArray& samples) const;

    QTemporaryDir folder;
    SpokenAudio audio{folder.path()};
    QString grammar;
    std::unique_ptr<LocalBackend> backend;
    std::unique_ptr<BackendHttp> http;
    Session session;

private:
    Recogniser m_recogniser;
};

// Runs a blocking request on another thread while this one serves a scripted upstream.
HttpReply whileServing(const std::function<HttpReply()>& request);

// A key file for the forwarding options: the key and a line break, in folder.
[[nodiscard]] QString writeKeyFile(const QString& folder, const QByteArray& key);

}  // namespace corvane::test
