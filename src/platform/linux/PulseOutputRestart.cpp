/*
 * Clears a long render lead from a software output by suspending and resuming it, as a chain of
 * server requests in which each answer sends the next. A count shared with the captures stays
 * raised meanwhile, so PulseCapture::onSuspended doesn't report the suspension as an interruption.
 */
#include "platform/linux/PulseOutputRestart.h"

#include <pulse/introspect.h>
#include <pulse/timeval.h>

#include <memory>

namespace corvane {
namespace {

// How far ahead of now an output may have rendered before a new capture waits too long for it.
constexpr pa_usec_t renderedAheadLimit = 100 * PA_USEC_PER_MSEC;

struct OutputRestart {
    int& restarting;
    std::uint32_t output;
};

void restartResumed(pa_context*, int, void* userdata)
{
    // Takes back ownership of the record, whether called as the server's answer or directly when a
    // request could not be sent.
    const std::unique_ptr<OutputRestart> restart(static_cast<OutputRestart*>(userdata));
    --restart->restarting;
}

void restartSuspended(pa_context* context, int, void* userdata)
{
    auto* restart = static_cast<OutputRestart*>(userdata);
    // The suspend's success flag is ignored: the resume is requested either way.
    if (pa_operation* operation =
            pa_context_suspend_sink_by_index(context, restart->output, 0, &restartResumed, restart)) {
        pa_operation_unref(operation);
        return;
    }
    restartResumed(context, 0, restart);
}

void restartInspected(pa_context* context, const pa_sink_info* info, int eol, void* userdata)
{
    // The closing call of the reply has eol set and no info; a latency of exactly 100 ms is left
    // alone.
    if (eol != 0 || !info || (info->flags & PA_SINK_HARDWARE) || info->state == PA_SINK_SUSPENDED ||
        info->latency <= renderedAheadLimit)
        return;
    auto* restart = new OutputRestart{*static_cast<int*>(userdata), info->index};
    // Raised before the request, since the suspension can be seen before its answer.
    ++restart->restarting;
    if (pa_operation* operation =
            pa_context_suspend_sink_by_index(context, info->index, 1, &restartSuspended, restart)) {
        pa_operation_unref(operation);
        return;
    }
    restartResumed(context, 0, restart);
}

}  // namespace

// restarting is kept by address across the requests, so it must outlive them.
void restartOutputRenderingAhead(pa_context* context, std::uint32_t output, int& restarting)
{
    if (pa_operation* operation =
            pa_context_get_sink_info_by_index(context, output, &restartInspected, &restarting))
        pa_operation_unref(operation);
}

}  // namespace corvane
