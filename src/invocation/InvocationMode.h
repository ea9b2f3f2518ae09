#pragma once

#include <QString>

namespace corvane {

// How an invocation is held. The raw values are written into the trace.
enum class InvocationMode {
    PushToTalk,  // listens while the key is held
    HandsFree,   // listens until a second press, Done or Cancel; an undone cancel also continues this way
};

[[nodiscard]] inline QString rawValue(InvocationMode mode)
{
    switch (mode) {
    case InvocationMode::PushToTalk: return QStringLiteral("pushToTalk");
    case InvocationMode::HandsFree: return QStringLiteral("handsFree");
    }
    return {};
}

}  // namespace corvane
