#pragma once

#include "backend/client/AuthSession.h"

#include <optional>

namespace corvane {

// The authentication events, in the order of their codes.
enum class AuthEvent {
    InitialSession,
    PasswordRecovery,
    SignedIn,
    SignedOut,
    TokenRefreshed,
    UserUpdated,
    UserDeleted,
    MfaChallengeVerified,
};

struct AuthStateChange {
    AuthEvent event = AuthEvent::InitialSession;
    std::optional<AuthSession> session;
};

}  // namespace corvane
