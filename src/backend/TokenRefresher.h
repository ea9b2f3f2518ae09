#pragma once

namespace corvane {

// Keeps the realtime-recognition token fresh while someone is signed in; the account starts it on
// every transition into signed-in and stops it on sign-out.
class TokenRefresher {
public:
    virtual ~TokenRefresher() = default;
    virtual void startRefreshing() = 0;
    virtual void stopRefreshing() = 0;
};

}  // namespace corvane
