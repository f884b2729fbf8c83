/*
 * Starts a private X desktop for tests in three steps that must run in this order. Xvfb is spawned
 * and writes its display number into a pipe, which becomes DISPLAY. openbox is then spawned on
 * that display and polled until it sets the window-manager check property on the root window.
 * Finally the xcb connection opened in the second step takes the system-tray selection and
 * announces it, so dock requests arrive on that connection; DockedWindows drains them on each
 * call. The destructor stops the children by process id, and a file-level pointer records the
 * started desktop for Running.
 */
#include "support/virtualdesktop.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace parvex::test {

namespace {

// How long each wait may take, Xvfb's display number and openbox's announcement alike, before
// Start gives up with a reason.
constexpr auto kDeadline = std::chrono::seconds(30);

// The request of an icon to be held by the notification area.
constexpr uint32_t kRequestDock = 0;

// Set only by a Start that succeeded and cleared by that same object's destructor; Running returns
// it.
VirtualDesktop* running = nullptr;

// Tries each PATH folder in turn and returns the first executable match, or an empty string.
// Without PATH it searches "/usr/bin:/bin". An empty segment, as in "::", gives "/" + Name.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        // The clamp to the size makes the last segment end at the string's end. Example: "/a:/b"
        // gives end 2 and "/a/Xvfb", then end 5 and "/b/Xvfb"; start becomes 6, past the size 5,
        // and the loop stops.
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Starts Program with Args, its output thrown away; -1 when it cannot
// start. It ends with this process, also when this one is killed.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args) {
    // Built before the fork, so the child only has to call execv; the pointers point into Args,
    // which the child's copy of memory still holds.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Taken before the fork so the child can tell afterwards whether its parent has already gone.
    const pid_t parent = ::getpid();
    // The parent returns the child's id, or -1 when fork fails; only the child goes on.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended between fork and prctl, the death signal would never come. A changed
    // parent id shows this, and the child quits instead of running on.
    if (::getppid() != parent) ::_exit(1);
    // Standard output and error go to /dev/null; standard input stays inherited. If execv fails,
    // the child exits with 127.
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

// A pid of zero or less means never started or already stopped. Otherwise it sends SIGTERM, waits
// until the child is reaped, and sets -1 so a second Stop does nothing.
void Stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// Does not block: true only when the child has ended, and this call then reaps it.
bool Exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Interns the atom, creating it if absent, and blocks on the reply; NONE when there is no reply.
// The reply is released with free, as xcb expects.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Xvfb is started with the single screen 0, so the first screen is the one in use.
xcb_screen_t* FirstScreen(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
}

// The window manager is up once it announces itself on the root window.
bool WindowManagerAnnounced(xcb_connection_t* connection) {
    const xcb_atom_t check = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, FirstScreen(connection)->root, check, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    // Announced once the root window's property holds at least one window id; a missing property
    // has length 0.
    const bool announced = reply && xcb_get_property_value_length(reply) > 0;
    std::free(reply);
    return announced;
}

}  // namespace

// Disconnects before stopping the processes. Stop skips any pid left at -1, so steps that never
// ran are not touched.
VirtualDesktop::~VirtualDesktop() {
    if (running == this) running = nullptr;
    if (connection_) xcb_disconnect(connection_);
    Stop(windowManager_);
    Stop(display_);
    if (!settings_.empty()) std::filesystem::remove_all(settings_);
}

bool VirtualDesktop::Start(std::string& why) {
    // Each step runs only if the one before succeeded. On failure running stays unchanged, and
    // whatever did start is still ended by the destructor.
    if (!(StartDisplay(why) && StartWindowManager(why) && OwnNotificationArea(why))) return false;
    running = this;
    return true;
}

VirtualDesktop* VirtualDesktop::Running() { return running; }

std::vector<uint32_t> VirtualDesktop::DockedWindows() {
    // The requests come to the owner of the selection, this connection.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // X marks events sent with SendEvent by the top bit of response_type. Masking with 0x7f
        // matches client messages either way.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            // Only 32-bit tray-opcode messages whose data32[1] is the dock request count;
            // data32[2] is the window to hold. docked_ grows across calls, so each call returns
            // every request seen so far.
            if (message->type == dockOpcode_ && message->format == 32 && message->data.data32[1] == kRequestDock)
                docked_.push_back(message->data.data32[2]);
        }
        std::free(event);
    }
    return docked_;
}

bool VirtualDesktop::StartDisplay(std::string& why) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        why = "Xvfb is not installed (package xvfb; scripts/install-deps installs it)";
        return false;
    }
    // Xvfb writes the number of the display it took into the pipe.
    int pipe[2];
    // The read end is close-on-exec so Xvfb inherits only the write end, whose descriptor number
    // it is given through -displayfd.
    if (::pipe(pipe) != 0 || ::fcntl(pipe[0], F_SETFD, FD_CLOEXEC) != 0) {
        why = "no pipe for Xvfb's display number";
        return false;
    }
    display_ = Spawn(xvfb, {"Xvfb", "-displayfd", std::to_string(pipe[1]), "-screen", "0", "1280x1024x24",
                            "-nolisten", "tcp", "-noreset"});
    ::close(pipe[1]);
    std::string number;
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    // Reads until a newline arrives, the deadline passes or Spawn failed. The 200 ms poll lets the
    // deadline be checked even while Xvfb stays silent.
    while (display_ > 0 && number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd ready{pipe[0], POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0) continue;
        char chunk[16];
        const ssize_t got = ::read(pipe[0], chunk, sizeof chunk);
        // End-of-file or a read error: Xvfb closed its end or ended without a whole line.
        if (got <= 0) break;
        number.append(chunk, size_t(got));
    }
    ::close(pipe[0]);
    if (number.find('\n') == std::string::npos) {
        why = "Xvfb did not report a display";
        return false;
    }
    // Example: "99\n" becomes "99", and DISPLAY becomes ":99".
    number.resize(number.find('\n'));
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The machine's own desktop services stay out of it.
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    return true;
}

bool VirtualDesktop::StartWindowManager(std::string& why) {
    const std::string openbox = FindProgram("openbox");
    if (openbox.empty()) {
        why = "the window manager openbox is not installed (scripts/install-deps installs it)";
        return false;
    }
    // With a null name xcb_connect reads DISPLAY, which StartDisplay has just set; this is why the
    // display must start first.
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) {
        why = "no connection to the virtual display";
        return false;
    }
    // Its settings and caches in a folder of its own, not the user's.
    settings_ = (std::filesystem::temp_directory_path() / ("desktop-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(settings_);
    ::setenv("XDG_CONFIG_HOME", settings_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", settings_.c_str(), 1);
    windowManager_ = Spawn(openbox, {"openbox", "--sm-disable"});
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    // Polls the root window every 20 ms. It stops early if openbox exits or the deadline passes.
    while (windowManager_ > 0 && !WindowManagerAnnounced(connection_)) {
        if (Exited(windowManager_) || std::chrono::steady_clock::now() > until) {
            windowManager_ = -1;
            why = "openbox did not come up on the virtual display";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return windowManager_ > 0;
}

// Creates a 1x1 input-only window to own the selection and takes _NET_SYSTEM_TRAY_S0 for screen 0.
// It then sends MANAGER to the root window, so tray clients learn who owns it. Ownership is
// confirmed by asking the server; that round trip also makes sure the requests before it were
// handled.
bool VirtualDesktop::OwnNotificationArea(std::string& why) {
    xcb_screen_t* screen = FirstScreen(connection_);
    const xcb_window_t owner = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t selection = Atom(connection_, "_NET_SYSTEM_TRAY_S0");
    // Kept for DockedWindows, which keeps only client messages of this type.
    dockOpcode_ = Atom(connection_, "_NET_SYSTEM_TRAY_OPCODE");
    xcb_set_selection_owner(connection_, owner, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t announce{};
    announce.response_type = XCB_CLIENT_MESSAGE;
    announce.format = 32;
    announce.window = screen->root;
    announce.type = Atom(connection_, "MANAGER");
    // The MANAGER layout: a timestamp, the selection's atom, then the owner window.
    announce.data.data32[0] = XCB_CURRENT_TIME;
    announce.data.data32[1] = selection;
    announce.data.data32[2] = owner;
    xcb_send_event(connection_, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&announce));
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr);
    const bool owned = reply && reply->owner == owner;
    std::free(reply);
    if (!owned) why = "the notification area's selection could not be taken";
    return owned;
}

}  // namespace parvex::test
