#pragma once

// Read by the application and by the local backend alike: the two agree on what a recording's length
// can be, whether a file states it or its packets give it.

namespace corvane {

// The longest a recording is taken to last: a day. A length beyond it says nothing true of a
// recording (a header's claim, timestamps hours apart), so it is not shown as one.
inline constexpr double longestRecordingSeconds = 24 * 3600.0;

}  // namespace corvane
