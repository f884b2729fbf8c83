// A desktop of the test's own for windows that need a window manager and a
// notification area: a virtual X display (Xvfb) on a free display number,
// the window manager openbox on it, and a notification area (this process
// owns the display's system-tray selection, which is what Qt asks about, and
// takes note of the icons that ask it to hold them).
// Nothing of the machine's own desktop is used; everything started is ended
// with the object, by its process id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <sys/types.h>

struct xcb_connection_t;

namespace parvex::test {

class VirtualDesktop {
public:
    VirtualDesktop() = default;
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;
    ~VirtualDesktop();

    // Starts the display and the window manager and sets DISPLAY (and the
    // xcb platform) for this process. False, with the reason, when a program
    // is missing or does not come up.
    bool Start(std::string& why);

    // The started desktop of this process, if any.
    static VirtualDesktop* Running();

    // The windows (icons) that have asked the notification area to hold
    // them, oldest first.
    std::vector<uint32_t> DockedWindows();

private:
    bool StartDisplay(std::string& why);
    bool StartWindowManager(std::string& why);
    bool OwnNotificationArea(std::string& why);

    pid_t display_ = -1;
    pid_t windowManager_ = -1;
    xcb_connection_t* connection_ = nullptr;
    uint32_t dockOpcode_ = 0;  // the atom of the notification area's requests
    std::vector<uint32_t> docked_;
    std::string settings_;  // the window manager's own settings folder
};

}  // namespace parvex::test
