#pragma once

namespace corvane::localbackend {

class Router;
struct Services;

// The gateway's speech and language routes under both providers:
// /functions/v1/ai/{mistral,groq}/audio/transcriptions (multipart; "json", "verbose_json" or "text"
// replies) and /functions/v1/ai/{mistral,groq}/chat/completions. Transcriptions are recognised offline
// or forwarded to a configured endpoint; chat completions are forwarded, or answer 503 when no endpoint
// is configured, so the application keeps its own fallbacks. Errors have the shape
// {"error": {"message", "type", "code"}}.
void installSpeechRoutes(Router& router, Services& services);

}  // namespace corvane::localbackend
