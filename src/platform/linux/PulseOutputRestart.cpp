#include "platform/linux/PulseOutputRestart.h"

#include <pulse/introspect.h>

#include <memory>

namespace corvane {
namespace {

// How far ahead of now an output may have rendered before a new capture waits too long for it.
constexpr pa_usec_t renderedAheadLimit = 100 * PA_USEC_PER_MSEC;

struct Restart {
    int& restarting;
    std::uint32_t output;
};

void resumed(pa_context*, int, void* userdata)
{
    const std::unique_ptr<Restart> restart(static_cast<Restart*>(userdata));
    --restart->restarting;
}

void suspended(pa_context* context, int, void* userdata)
{
    auto* restart = static_cast<Restart*>(userdata);
    if (pa_operation* operation = pa_context_suspend_sink_by_index(context, restart->output, 0, &resumed, restart)) {
        pa_operation_unref(operation);
        return;
    }
    resumed(context, 0, restart);
}

void inspected(pa_context* context, const pa_sink_info* info, int eol, void* userdata)
{
    if (eol != 0 || !info || (info->flags & PA_SINK_HARDWARE) || info->state == PA_SINK_SUSPENDED ||
        info->latency <= renderedAheadLimit)
        return;
    auto* restart = new Restart{*static_cast<int*>(userdata), info->index};
    ++restart->restarting;
    if (pa_operation* operation = pa_context_suspend_sink_by_index(context, info->index, 1, &suspended, restart)) {
        pa_operation_unref(operation);
        return;
    }
    resumed(context, 0, restart);
}

}  // namespace

void restartOutputRenderingAhead(pa_context* context, std::uint32_t output, int& restarting)
{
    if (pa_operation* operation = pa_context_get_sink_info_by_index(context, output, &inspected, &restarting))
        pa_operation_unref(operation);
}

}  // namespace corvane
