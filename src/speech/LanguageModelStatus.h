#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

namespace corvane {

class Credentials;

// Whether this computer has a language-model service at all, as the gateway last told us. A gateway
// without one answers 503 "no_language_model"; that is a state of the set-up, not a failure of one
// note or recording, so everything that summarises or answers asks here before offering to try.
// Learned from the gateway's status at sign-in, where it gives one, and from every chat reply: any
// successful reply clears it again.
class LanguageModelStatus : public QObject {
    Q_OBJECT
public:
    // The one instance of the process: notes, recordings and their pages share what was learned.
    static LanguageModelStatus& shared();

    [[nodiscard]] bool missing() const { return m_missing; }
    void setMissing(bool missing);

    // Learns from one chat reply: status and body as received.
    void learnFromReply(int status, const QByteArray& body);
    // Whether a reply says the service is not set up at all.
    [[nodiscard]] static bool saysMissing(int status, const QByteArray& body);
    // Learns from the gateway's status ({"languageModel": bool}); a status without it says nothing.
    void learnFromStatus(const QJsonObject& status);
    // Asks the gateway for its status and learns from it; a gateway that does not answer leaves what
    // is known as it is, to be learned from the first chat reply.
    [[nodiscard]] static QCoro::Task<> ask(Credentials& credentials);

    // What the pages say once, in place of a per-item failure, while the service is missing.
    [[nodiscard]] static QString explanation();
    // The short form, where a line of its own is all there is room for.
    [[nodiscard]] static QString shortExplanation();

Q_SIGNALS:
    void missingChanged();

private:
    using QObject::QObject;
    bool m_missing = false;
};

}  // namespace corvane
