#pragma once

namespace corvane {

// The sound theme's "screen-capture" event; silent where no theme or sound server has it.
void playShutter();

}  // namespace corvane
