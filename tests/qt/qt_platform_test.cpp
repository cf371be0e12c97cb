// In-process checks of the Qt backend on the offscreen platform.
#include "gui/qt/qt_testing.h"
#include "sample_view.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
// Before any QApplication exists: CI has no display.
const bool offscreen = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QT_SCALE_FACTOR");
    return true;
}();
} // namespace

using namespace gui;
