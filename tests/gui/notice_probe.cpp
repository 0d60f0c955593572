// Shows the console notice of query_console for the status given on the
// command line on a real display, as the front end does, and stays up until
// it is stopped. The display test answers the notice with xdotool.
//
// usage: notice_probe STATUS   (STATUS "none": the host gives no reply)
#include "frontend/notices.h"
#include "frontend/tevla.h"
#include "frontend/tevla_ui.h"
#include "frontend/zelt_channel.h"
#include "ol/ol.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
void report_state(XtPointer, XtIntervalId *)
{
    // Once the notice is down again, say so and leave.
    if (confirmShell && XtWindow(confirmShell)) {
        XWindowAttributes a;
        XGetWindowAttributes(XtDisplay(confirmShell), XtWindow(confirmShell), &a);
        if (a.map_state == IsUnmapped) {
            std::printf("notice closed\n");
            std::fflush(stdout);
            std::exit(0);
        }
    }
    XtAppAddTimeOut(appContext, 100, report_state, nullptr);
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: notice_probe STATUS|none\n");
        return 2;
    }
    std::string cls = "Tevla";
    char *xargv[2] = {cls.data(), nullptr};
    int xargc = 1;
    appShell = ol_initialize(&appContext, "Tevla", "Tevla", &xargc, xargv);
    host_channel.app = appContext;
    dpy = XtDisplay(appShell);
    mainShell = appShell;
    host_channel.hooks.alert = alertMessage;
    ol_set_title(appShell, "probe");
    ol_set_geometry(appShell, "200x60+0+0");
    ol_static_text(appShell, "text", "notice probe", true);
    XtRealizeWidget(appShell);

    // The host: a reply pipe with the status, a request pipe we drain.
    int in[2], out[2];
    if (pipe(in) < 0 || pipe(out) < 0)
        return 3;
    if (std::strcmp(argv[1], "none") != 0) {
        std::string reply = std::string(argv[1]) + "\n";
        if (write(in[1], reply.data(), reply.size()) < 0)
            return 3;
    }
    close(in[1]);
    tevla_state.in_pipe = in[0];
    tevla_state.out_pipe = out[1];
    tevla_state.zelt_wait = 1;
    tevla_state.out_ok = 1;
    int st = query_console();
    std::printf("status %d\n", st);
    std::fflush(stdout);
    XtAppAddTimeOut(appContext, 300, report_state, nullptr);
    XtAppMainLoop(appContext);
    return 0;
}
