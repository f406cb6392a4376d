// SPDX-License-Identifier: GPL-3.0-or-later
// Times a program's window from the launch to the window on screen (mapped
// and viewable) and from the close (the window manager's WM_DELETE_WINDOW,
// as a click on the title bar's close button sends) to the end of the
// process, on the X display of $DISPLAY (an Xvfb). Each run starts the
// program afresh in FOLDER, the folder it works in.
//
//   window_start_exit RUNS FOLDER TITLE-PREFIX PROGRAM [ARGUMENT...]
//   window_start_exit --minimal     a minimal Qt Widgets window to compare
//                                   with, titled "Minimal-window"

#include <QApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Launches the given program once per run, polls the X server until a viewable window with the
// wanted title shows, asks that window to close and waits for the process to end. One XDisplay,
// opened before the first run, serves all runs: its atoms are interned once, findWindow is called
// in a loop and askToClose once per run. The two times of each run are gathered in main and
// printed as median, smallest and largest. A run that fails ends the whole measurement with exit
// code 1 and no figures.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds from a steady clock, so a change of the system time during a run cannot
// distort a result.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// XCB hands out replies allocated with malloc and leaves freeing them to the caller, so the
// default delete of unique_ptr would be the wrong way to release them.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

class XDisplay {
public:
    // A null name makes XCB read $DISPLAY. xcb_connect returns a connection object even when it
    // fails, so the error has to be asked for; a null check would miss it.
    XDisplay() : m_connection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_connection) != 0) {
            std::fprintf(stderr, "cannot open the display $DISPLAY\n");
            std::exit(2);
        }
        // The first screen's root is the window whose children findWindow searches.
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_protocols = atom("WM_PROTOCOLS");
        m_delete = atom("WM_DELETE_WINDOW");
    }
    ~XDisplay() { xcb_disconnect(m_connection); }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // A viewable top-level window whose WM_NAME starts with `prefix`.
    std::optional<xcb_window_t> findWindow(const std::string& prefix) {
        // Only direct children of the root are looked at, not windows nested inside them. The tree
        // is asked for afresh on each call, since the window wanted may not exist yet.
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
        if (!tree) {
            return std::nullopt;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count; ++i) {
            Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
            // A window can vanish between the tree query and this one, which leaves no reply.
            // Windows that exist but are not on screen yet are passed over, so the launch time
            // ends at the mapping and not at the creation.
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
                continue;
            }
            // The length of 256 counts 32-bit units, so up to 1024 bytes of the title are read.
            // Any property type is accepted, because toolkits store titles in different text
            // encodings.
            Reply<xcb_get_property_reply_t> name(
                xcb_get_property_reply(m_connection,
                                       xcb_get_property(m_connection, 0, children[i], XCB_ATOM_WM_NAME,
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                       nullptr));
            if (!name) {
                continue;
            }
            // The property value has no terminating zero, so its length must be passed along.
            const std::string title(static_cast<const char*>(xcb_get_property_value(name.get())),
                                    static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
            // Searching backwards from position 0 can only match at the start, which makes this a
            // prefix test that does not scan the rest of the title.
            if (title.rfind(prefix, 0) == 0) {
                return children[i];
            }
        }
        return std::nullopt;
    }

    // What a window manager sends when the user closes the window.
    void askToClose(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        // The format of 32 says that the data is five 32-bit values; the protocol reads the first
        // as the atom of the request and the second as its time.
        event.format = 32;
        event.window = window;
        event.type = m_protocols;
        event.data.data32[0] = m_delete;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window, which is the program being timed.
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        // XCB only queues requests. Without the flush the message could stay in the buffer while
        // runOnce blocks in waitpid for a process that was never asked to close.
        xcb_flush(m_connection);
    }

private:
    // The 0 argument has the server create the atom if no client has used the name yet. A failed
    // request gives XCB_ATOM_NONE.
    xcb_atom_t atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection,
            xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : XCB_ATOM_NONE;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_delete = XCB_ATOM_NONE;
};

struct Run {
    double shown = 0;  // launch to a viewable window, ms
    double closed = 0; // close to the process's end, ms
};

// Takes the command by value because execvp wants writable char pointers; argv points into these
// strings, so they have to stay alive and unchanged until the child has called it. Returns nothing
// when the fork fails or no window comes up.
std::optional<Run> runOnce(XDisplay& display, const std::string& folder, const std::string& prefix,
                           std::vector<std::string> command) {
    std::vector<char*> argv;
    for (std::string& part : command) {
        argv.push_back(part.data());
    }
    argv.push_back(nullptr);
    const Clock::time_point launched = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        return std::nullopt;
    }
    // The child leaves through _exit, not exit, so that it does not run the exit handlers or flush
    // the stdio buffers it shares with the parent as copies. The parent notices such an end in its
    // polling loop and gives the run up.
    if (pid == 0) {
        // Changing the folder in the child leaves the parent's own folder alone. A relative
        // program path containing a slash is therefore looked up from FOLDER.
        if (::chdir(folder.c_str()) != 0) {
            std::perror(folder.c_str());
            ::_exit(127);
        }
        ::execvp(argv[0], argv.data());
        std::perror(argv[0]);
        ::_exit(127);
    }
    Run run;
    std::optional<xcb_window_t> window;
    while (!(window = display.findWindow(prefix))) {
        int status = 0;
        // Stops waiting if the program has already ended, or after 30 seconds. WNOHANG keeps the
        // check from blocking between two looks at the display.
        if (::waitpid(pid, &status, WNOHANG) == pid || millisecondsSince(launched) > 30000) {
            std::fprintf(stderr, "no window titled %s... came up\n", prefix.c_str());
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Polling makes this late by up to about one search of the windows plus the 1 ms sleep.
    run.shown = millisecondsSince(launched);
    // A moment for the first paint, as a user would take to look.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Taken before the message is sent, so its delivery counts as part of the closing time.
    const Clock::time_point closing = Clock::now();
    display.askToClose(*window);
    int status = 0;
    // Blocks until the child is gone. A wait interrupted by a signal returns -1 and is simply
    // repeated.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    run.closed = millisecondsSince(closing);
    return run;
}

// Needs at least one value. With an even count it takes the upper of the two middle values: of 4
// sorted values, the one at index 2.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int minimalWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Minimal-window");
    window.resize(577, 557);
    window.show();
    // Qt leaves the event loop when the last window closes, so the close message ends this process
    // as it does the program compared with it.
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--minimal") == 0) {
        return minimalWindow(argc, argv);
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: window_start_exit RUNS FOLDER TITLE-PREFIX PROGRAM [ARGUMENT...]\n"
                             "       window_start_exit --minimal\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number; raising that to 1 also guarantees that the
    // medians and extremes below have a value to work on.
    const int runs = std::max(1, std::atoi(argv[1]));
    const std::string folder = argv[2];
    const std::string prefix = argv[3];
    const std::vector<std::string> command(argv + 4, argv + argc);
    XDisplay display;
    std::vector<double> shown;
    std::vector<double> closed;
    for (int i = 0; i < runs; ++i) {
        const std::optional<Run> run = runOnce(display, folder, prefix, command);
        if (!run) {
            return 1;
        }
        shown.push_back(run->shown);
        closed.push_back(run->closed);
    }
    std::printf("%s in %s, %d runs: shown after %.0f ms (median; %.0f-%.0f), ended %.0f ms after the close "
                "(median; %.0f-%.0f)\n",
                command.front().c_str(), folder.c_str(), runs, median(shown),
                *std::min_element(shown.begin(), shown.end()), *std::max_element(shown.begin(), shown.end()),
                median(closed), *std::min_element(closed.begin(), closed.end()),
                *std::max_element(closed.begin(), closed.end()));
    return 0;
}
