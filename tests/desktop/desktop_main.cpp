// GoogleTest entry point for the tests of windows on a desktop with a window
// manager and a notification area (support/virtualdesktop.h). Ends with 77,
// which CTest counts as skipped, when the desktop's programs are missing.
#include "support/virtualdesktop.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    parvex::test::VirtualDesktop desktop;
    std::string why;
    if (!desktop.Start(why)) {
        std::fprintf(stderr, "SKIPPED: these tests need a virtual desktop: %s\n", why.c_str());
        return 77;
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
