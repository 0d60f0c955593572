// Start-up benchmark of the front end: the time from starting a program to
// its first top-level window being mapped, for tevla and for xmessage (the
// reference, measured in the same run on the same display). Each program is
// started N times; medians and the ratio are printed.
//
// usage: tevla_mapwait N -- TEVLA [ARGS...] -- REFERENCE [ARGS...]
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Milliseconds from fork to the first MapNotify of a new top-level window;
// negative when none came within 20 s.
double time_to_map(Display *dpy, std::vector<std::string> &args)
{
    Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, True);  // forget earlier events
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto t0 = clock_type::now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    double ms = -1;
    int fd = ConnectionNumber(dpy);
    while (ms < 0) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect) {
                ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
                break;
            }
        }
        if (ms >= 0)
            break;
        if (std::chrono::duration<double>(clock_type::now() - t0).count() > 20)
            break;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
    }
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    XSelectInput(dpy, root, NoEventMask);
    XSync(dpy, True);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: tevla_mapwait N -- PROGRAM [ARGS...] -- REFERENCE [ARGS...]\n");
        return 2;
    }
    int n = std::atoi(argv[1]);
    std::vector<std::string> prog, ref;
    int i = 3;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i++)
        prog.emplace_back(argv[i]);
    for (i++; i < argc; i++)
        ref.emplace_back(argv[i]);
    if (prog.empty() || ref.empty() || n < 1) {
        std::fprintf(stderr, "tevla_mapwait: a program and a reference are needed\n");
        return 2;
    }
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "tevla_mapwait: cannot open the display\n");
        return 1;
    }
    std::vector<double> tp, tr;
    // Alternate the two, so that both see the same state of the machine.
    for (int k = 0; k < n; k++) {
        double a = time_to_map(dpy, prog);
        double b = time_to_map(dpy, ref);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "tevla_mapwait: a window did not appear (%s %.1f, %s %.1f)\n", prog[0].c_str(), a,
                         ref[0].c_str(), b);
            return 1;
        }
        tp.push_back(a);
        tr.push_back(b);
    }
    double mp = median(tp), mr = median(tr);
    std::printf("start-up to mapped window, %d runs each:\n", n);
    std::printf("  %-10s median %7.1f ms  min %7.1f  max %7.1f\n", "tevla", mp, *std::min_element(tp.begin(), tp.end()),
                *std::max_element(tp.begin(), tp.end()));
    std::printf("  %-10s median %7.1f ms  min %7.1f  max %7.1f\n", "xmessage", mr,
                *std::min_element(tr.begin(), tr.end()), *std::max_element(tr.begin(), tr.end()));
    std::printf("  ratio tevla / xmessage: %.2f (goal at most 2)\n", mp / mr);
    XCloseDisplay(dpy);
    return 0;
}
