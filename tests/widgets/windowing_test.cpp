#include "widgets/windowing.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

// These tests run with a QCoreApplication, as a headless program does.
TEST(Windowing, AProgramWithoutWidgetsHasNoWindows) { EXPECT_FALSE(GuiAvailable()); }

}  // namespace
}  // namespace parvex
