#pragma once

namespace corvane::test {

// An Xvfb of 1600 x 900 (-noreset, so the monitors outlive the xrandr client) split by xrandr into two monitors of 800 x 900 ("Left", "Right"), with openbox
// managing it, for a whole test program: DISPLAY points at it before the application exists, so Qt sees
// both monitors. Runs the program's tests in a QApplication on it and stops everything it started by
// process id.
int runOnSplitDesktop(int argc, char** argv);
// The same desktop as one monitor of 1600 x 900, or of the size given.
int runOnWholeDesktop(int argc, char** argv, int width = 1600, int height = 900);

}  // namespace corvane::test
