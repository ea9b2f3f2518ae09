// Loads FFmpeg on the first call of one of its functions (DeferredFfmpeg.cmake).
#include "DeferredFfmpegNames.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>

extern "C" {
// Slot f belongs to deferredFunctions[f], so the order of that list and the indexes passed to
// corvane_ffmpeg_resolve must agree.
extern void* corvane_ffmpeg_table[];
void* corvane_ffmpeg_resolve(long index);
}

namespace {

void fillTable()
{
    // The handles are dropped without dlclose: the libraries stay loaded, which keeps the
    // addresses in the table valid.
    void* handles[std::size(deferredLibraries)] = {};
    for (std::size_t i = 0; i < std::size(deferredLibraries); ++i) {
        handles[i] = dlopen(deferredLibraries[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            // A call with nowhere to go: nothing sensible can follow.
            std::fprintf(stderr, "corvane: FFmpeg did not load: %s\n", dlerror());
            std::abort();
        }
    }
    for (std::size_t f = 0; f < std::size(deferredFunctions); ++f) {
        void* address = nullptr;
        // Libraries are asked in list order, and the first that has the name supplies the address.
        for (std::size_t i = 0; i < std::size(deferredLibraries) && !address; ++i)
            address = dlsym(handles[i], deferredFunctions[f]);
        if (!address) {
            std::fprintf(stderr, "corvane: FFmpeg has no %s\n", deferredFunctions[f]);
            std::abort();
        }
        __atomic_store_n(&corvane_ffmpeg_table[f], address, __ATOMIC_RELEASE);
    }
}

}  // namespace

// The first caller fills the whole table while others wait in call_once. The index is not checked,
// so it must be below the size of deferredFunctions.
void* corvane_ffmpeg_resolve(long index)
{
    static std::once_flag loaded;
    std::call_once(loaded, fillTable);
    return __atomic_load_n(&corvane_ffmpeg_table[index], __ATOMIC_ACQUIRE);
}
