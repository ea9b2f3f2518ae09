#pragma once

#include <cstdint>

struct pa_context;

namespace corvane {

// An output such as a null sink renders ahead of time, in stretches as long as its clients allow: up to
// two seconds while none asks for less. A capture of it then gets its first audio only once the stretch
// being rendered ends, whatever latency the capture asks for, and a call's first words are lost. Suspending
// and resuming such an output restarts its clock at once, now at the capture's latency. A hardware output
// is left alone (a suspension would cut its sound, and it re-renders by itself when asked for less), as is
// an output that renders no further ahead than a capture can wait.
// Under the mainloop lock, once the capture's streams are connected. restarting counts the restarts in
// flight: the suspensions they cause are not the interruptions a capture rebuilds for.
void restartOutputRenderingAhead(pa_context* context, std::uint32_t output, int& restarting);

}  // namespace corvane
