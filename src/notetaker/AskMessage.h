#pragma once

#include <QString>

namespace corvane {

// One message of the questions asked during a note: the user's question, an answer or the failure
// text. Kept in memory only.
struct AskMessage {
    QString id;  // upper-case UUID, new for every message
    bool isUser = true;
    QString text;

    [[nodiscard]] static AskMessage make(bool isUser, QString text);
    friend bool operator==(const AskMessage&, const AskMessage&) = default;
};

}  // namespace corvane
