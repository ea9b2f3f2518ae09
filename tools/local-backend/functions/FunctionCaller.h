#pragma once

#include "auth/Gateway.h"

#include <httplib.h>

namespace corvane::localbackend {

// The signed-in user calling an edge function; the gateway answers 401 for anyone else.
[[nodiscard]] Caller requireFunctionUser(const Gateway& gateway, const httplib::Request& request);

}  // namespace corvane::localbackend
