#pragma once

#include "backend/client/HttpExchange.h"
#include "foundation/Result.h"

namespace corvane {

// The three services answer failures in three shapes; each becomes an Error whose serviceCode is the
// service's own code and whose detail is the service's message (never a token).

// Auth: {"code","message"} with the API version header, {"error_code","msg"} without,
// or the OAuth form {"error","error_description"}.
[[nodiscard]] Error authServiceError(const HttpResponse& response);
// Tables: {"code","details","hint","message"}.
[[nodiscard]] Error tableServiceError(const HttpResponse& response);
// Storage: the real status sits in the body's "statusCode" (a string, or a number on older servers),
// which becomes serviceCode.
[[nodiscard]] Error storageServiceError(const HttpResponse& response);

// An error for a success status whose body does not read as expected.
[[nodiscard]] Error badReply(const HttpResponse& response, const QString& what);

}  // namespace corvane
