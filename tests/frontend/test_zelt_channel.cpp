// The host channel: request texts on both channels, synchronous requests
// against a fake host, incoming replies and host commands, and the pending
// command queue.
#include <gtest/gtest.h>  // before the X headers, whose macros it would trip over

#include "frontend/tevla.h"
#include "frontend/var_resource.h"
#include "frontend/zelt_channel.h"
#include "hostlink/hostlink.h"
#include "support/host_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ESC byte: it ends every pipe-channel message and starts every host command, so expected pipe
// texts append it and command tests put it in front.
constexpr char E = 27;

using zwtest::FakeHost;

// Collects one string per hook call, in call order, so a test can compare the whole sequence of
// hook calls with an expected list.
struct Recorder {
    std::vector<std::string> calls;
};
// Global because the hooks are plain function pointers with no context argument; SetUp clears it
// before each test.
Recorder rec;

void hook_alert(const char *t) { rec.calls.push_back(std::string("alert:") + t); }
void hook_up() { rec.calls.push_back("up"); }
void hook_down() { rec.calls.push_back("down"); }
void hook_unmap() { rec.calls.push_back("unmap"); }
void hook_close_all() { rec.calls.push_back("close_all"); }
// Records defDir as it is when the hook runs, so the readdef cases prove the directory was stored
// before the hook was called.
void hook_setup() { rec.calls.push_back(std::string("setup:") + tevla_state.defDir); }
void hook_custom(int show) { rec.calls.push_back(show ? "custom:show" : "custom:open"); }
void hook_exec(const char *c) { rec.calls.push_back(std::string("exec:") + c); }
// Joins the three arguments with '|'; for example, a three-field opendef records
// "opendef:a.def|A|user".
void hook_opendef(const char *d, const char *l, const char *dir)
{
    rec.calls.push_back(std::string("opendef:") + d + "|" + l + "|" + dir);
}
void hook_done() { rec.calls.push_back("done"); }
void hook_gone() { rec.calls.push_back("host gone"); }

// The channel as at start-up: timer and input handler removed first.
void fresh_channel()
{
    // The timer id is removed before the reset below drops it; otherwise a queue timeout could
    // still fire on the fresh channel.
    if (host_channel.timer)
        XtRemoveTimeOut(host_channel.timer);
    remove_pipe_in_func();
    // Resets every channel field, including hooks, queue, busy flag and reply, so the hooks must
    // be installed again afterwards.
    host_channel = HostChannel{};
}

class Channel : public ::testing::Test {
protected:
    void SetUp() override
    {
        tevla_state = TevlaState{};
        fresh_channel();
        closeZeltComm();
        // The name "tevla" and pid 77 appear in every expected request text, for example
        // "tevla('SYNCFUNC', 4, 77)".
        std::strcpy(tevla_state.prog_name, "tevla");
        tevla_state.proc_pid = 77;
        rec.calls.clear();
        // Installed after fresh_channel, because the reset clears them.
        host_channel.hooks.alert = hook_alert;
        host_channel.hooks.main_up = hook_up;
        host_channel.hooks.main_down = hook_down;
        host_channel.hooks.main_unmap = hook_unmap;
        host_channel.hooks.close_all = hook_close_all;
        host_channel.hooks.setup_new_exp = hook_setup;
        host_channel.hooks.custom_open = hook_custom;
        host_channel.hooks.exec_commands = hook_exec;
        host_channel.hooks.opendef = hook_opendef;
        host_channel.hooks.go_released = hook_done;
        host_channel.hooks.host_gone = hook_gone;
    }
    void TearDown() override
    {
        fresh_channel();
        closeZeltComm();
        // A test that closes an end itself, or hands ends to a FakeHost, removes them from fds_ so
        // that they are not closed twice.
        for (int fd : fds_)
            close(fd);
    }
    // A pipe whose ends are closed after the test.
    void make_pipe(int p[2])
    {
        ASSERT_EQ(pipe(p), 0);
        fds_.push_back(p[0]);
        fds_.push_back(p[1]);
    }
    std::vector<int> fds_;
};

} // namespace

TEST(RequestText, LibraryChannel)
{
    // Library form: prog('SYNCFUNC', code, pid) with an optional quoted argument whose single
    // quotes get a backslash; a null argument leaves the field out.
    EXPECT_EQ(format_lib_request("tevla", 4, 123, nullptr), "tevla('SYNCFUNC', 4, 123)\n");
    EXPECT_EQ(format_lib_request("tevla", 13, 9, "n>1 and x='a'"), "tevla('SYNCFUNC', 13, 9,'n>1 and x=\\'a\\'')\n");
    EXPECT_EQ(format_lib_macro_load("/e/eou_rt", "eou_rt"), "macrold('/e/eou_rt'):$dum eou_rt\n");
    // With the last argument false, the purge also deletes the file; with true, only the purge is
    // sent.
    EXPECT_EQ(format_lib_macro_purge("/e/eou_rt", "eou_rt", false), "purge('eou_rt') delete('/e/eou_rt')\n");
    EXPECT_EQ(format_lib_macro_purge("/e/eou_rt", "eou_rt", true), "purge('eou_rt')\n");
}

TEST(RequestText, PipeChannel)
{
    // Pipe form: a count, then quoted fields joined by " ,", then ESC. The count is one less than
    // the number of fields (3 for four fields), and the argument's quotes are not escaped.
    EXPECT_EQ(format_pipe_request("dialog", 4, 5, nullptr), std::string("3 ,\"dialog\" ,\"SYNCFUNC\" ,\"4\" ,\"5\"") + E);
    EXPECT_EQ(format_pipe_request("dialog", 22, 5, "it's"),
              std::string("4 ,\"dialog\" ,\"SYNCFUNC\" ,\"22\" ,\"5\" ,\"it's\"") + E);
    // A macro load on the pipe is request code 18, and the library-form text, newline included, is
    // its last field.
    EXPECT_EQ(format_pipe_macro_load("dialog", 5, "/t/m", "m"),
              std::string("5 ,\"dialog\" ,\"SYNCFUNC\" ,\"18\" ,\"5\" ,\"macrold('/t/m'):$dum m\n\"") + E);
    EXPECT_EQ(format_pipe_macro_purge("dialog", 5, "/t/m", "m", false),
              std::string("5 ,\"dialog\" ,\"SYNCFUNC\" ,\"18\" ,\"5\" ,\"purge('m') delete('/t/m')\n\"") + E);
    EXPECT_EQ(format_pipe_macro_purge("dialog", 5, "/t/m", "m", true),
              std::string("5 ,\"dialog\" ,\"SYNCFUNC\" ,\"18\" ,\"5\" ,\"purge('m')\n\"") + E);
}

TEST(HostCommands, ParseTable)
{
    // Unknown keywords give -1 but still fill the fields. Texts with no count or no quoted field
    // give -1 and no fields. Leading blanks of an exec text are dropped, and escaped quotes keep
    // their backslash.
    struct Case {
        const char *text;
        int code;
        std::vector<std::string> fields;
    } cases[] = {
        {"1 ,\"exit\"", HC_EXIT, {"exit"}},
        {"3,\"opendef\",\"a.def\",\"Label\"", HC_OPENDEF, {"opendef", "a.def", "Label"}},
        {"2 ,\"exec\" ,\"  OPEN(x)\"", HC_EXEC, {"exec", "OPEN(x)"}},
        {"2 ,\"exec\" ,\"say \\\"hi\\\"\"", HC_EXEC, {"exec", "say \\\"hi\\\""}},
        {"1 ,\"acqdone\"", HC_DONE, {"acqdone"}},
        {"1 ,\"setexpandshow\"", HC_READDEF_SHOW, {"setexpandshow"}},
        {"1 ,\"-debug\"", HC_NODEBUG, {"-debug"}},
        {"1 ,\"Exit\"", -1, {"Exit"}},                  // case matters
        {"1 ,\"bogus\" ,\"x\"", -1, {"bogus", "x"}},
        {"x ,\"exit\"", -1, {}},                        // no count
        {"1 exit", -1, {}},                             // no field
        {"12 ,\"mask\" ,\"a\" ,\"b\" ,\"c\" ,\"d\" ,\"e\" ,\"f\" ,\"g\" ,\"h\" ,\"i\"", HC_MASK,
         {"mask", "a", "b", "c", "d", "e", "f", "g", "h\" ,\"i\""}},  // the ninth runs to the end
        {"2 ,\"open\" ,\"unterminated", HC_SELECT, {"open", "unterminated"}},
    };
    for (const auto &c : cases) {
        // parse_zelt_cmd takes a writable buffer, so the literal is copied with its terminator.
        std::vector<char> buf(c.text, c.text + std::strlen(c.text) + 1);
        EXPECT_EQ(parse_zelt_cmd(buf.data()), c.code) << c.text;
        std::vector<std::string> got;
        // Read right after each parse, because the next parse replaces argc and args.
        for (int i = 0; i < host_channel.argc; i++)
            got.emplace_back(host_channel.args[i]);
        EXPECT_EQ(got, c.fields) << c.text;
    }
}

TEST_F(Channel, ClosedChannelSendsNothing)
{
    int p[2];
    make_pipe(p);
    tevla_state.out_pipe = p[1];
    tevla_state.zelt_wait = 1;
    // out_ok of -1 marks the channel as closed; the three calls below must then neither write nor
    // set a reply.
    tevla_state.out_ok = -1;
    EXPECT_EQ(get_zelt_value("nt"), nullptr);
    cmd_to_zelt(2);
    sync_read_zelt(4);
    EXPECT_EQ(host_channel.mess, nullptr);
    // The write end is closed and removed from fds_ so the read returns 0 at end of file instead
    // of blocking, which proves no byte was written.
    close(p[1]);
    fds_.pop_back();
    char b[8];
    EXPECT_EQ(read(p[0], b, sizeof b), 0);  // nothing was written
}

TEST_F(Channel, PipeChannelQueryKeepsQuotes)
{
    int out[2], in[2];
    make_pipe(out);
    make_pipe(in);
    tevla_state.out_pipe = out[1];
    tevla_state.in_pipe = in[0];
    tevla_state.zelt_wait = 1;
    tevla_state.out_ok = 1;
    // The host answers code 22 with "12.5\n" and code 13 with "1\n"; the value handed back has its
    // newline stripped.
    FakeHost host(out[0], in[1], E, {{22, "12.5\n"}, {13, "1\n"}}, out[1]);
    fds_.erase(fds_.begin(), fds_.begin() + 2);  // the host closes both ends
    const char *v = get_zelt_value("pw90 'x'");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "12.5");
    auto m = host.messages();
    ASSERT_EQ(m.size(), 1u);
    // The argument goes out verbatim with its single quotes, as the fifth field after count 4,
    // carrying pid 77.
    EXPECT_EQ(m[0], std::string("4 ,\"tevla\" ,\"SYNCFUNC\" ,\"22\" ,\"77\" ,\"pw90 'x'\"") + E);
}

TEST_F(Channel, LibraryChannelOverUnixSocket)
{
    auto listener = zwtest::HostListener::unix_socket("tevla_sock.");
    ASSERT_TRUE(listener.ok());
    // initZeltComm connects to the listener's path and returns 0; requests then go over the socket
    // while replies come back through the in pipe.
    ASSERT_EQ(initZeltComm(listener.address().c_str()), 0);
    int conn = listener.accept();
    ASSERT_GE(conn, 0);
    int in[2];
    make_pipe(in);
    tevla_state.in_pipe = in[0];
    tevla_state.out_ok = 1;
    {
        FakeHost host(conn, in[1], '\n', {{13, "0\n"}, {4, "/exp/one\n"}});
        // Only the fourth call reaches the host. Leading blanks with "yes", and an empty text,
        // give 1; "No" gives 0. "Yes " with a trailing blank is sent as code 13, and the host's 0
        // is returned.
        EXPECT_EQ(check_show_status("  yes"), 1);     // no request
        EXPECT_EQ(check_show_status(""), 1);
        EXPECT_EQ(check_show_status("No"), 0);
        EXPECT_EQ(check_show_status("Yes "), 0);      // trailing blank: asked, host says 0
        // Sends code 4 with no argument and keeps the reply, without its newline, in mess.
        sync_read_zelt(4);
        ASSERT_NE(host_channel.mess, nullptr);
        EXPECT_STREQ(host_channel.mess, "/exp/one");
        sync_query_zelt("a='b'");
        // Give the host thread time to record what it read.
        for (int i = 0; i < 100 && host.messages().size() < 3; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto m = host.messages();
        ASSERT_EQ(m.size(), 3u);
        EXPECT_EQ(m[0], "tevla('SYNCFUNC', 13, 77,'Yes ')\n");
        EXPECT_EQ(m[1], "tevla('SYNCFUNC', 4, 77)\n");
        EXPECT_EQ(m[2], "tevla('SYNCFUNC', 13, 77,'a=\\'b\\'')\n");
        // Closed while the host still exists, before the scope ends.
        closeZeltComm();
    }
}

TEST_F(Channel, ConsoleStatusesAndNotices)
{
    struct Case {
        const char *reply;  // none: the host closes the pipe
        int debug_level;
        int want;
        const char *notice;
    } cases[] = {
        {"0\n", 0, 0, nullptr},
        {"-1\n", 0, -1, " Acquistion console is not ready. "},
        {"1\n", 0, 1, "Experiment is active already.\n       Wait a moment, please."},
        {"2\n", 1, 0, "Experiment is queued already.\n       Wait a moment, please."},
        {"5\n", 0, 5, nullptr},
        {nullptr, 0, 9, "Zelt is not ready.\nRun Tevla from Zelt."},
    };
    // Each case uses fresh pipes. The reply is written and the write end closed, so query_console
    // reads the status and then end of file; with no reply it sees end of file at once and gets 9.
    for (const auto &c : cases) {
        int out[2], in[2];
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(in), 0);
        tevla_state.out_pipe = out[1];
        tevla_state.in_pipe = in[0];
        tevla_state.zelt_wait = 1;
        tevla_state.out_ok = 1;
        tevla_state.debug = c.debug_level;
        rec.calls.clear();
        if (c.reply) {
            ASSERT_EQ(write(in[1], c.reply, std::strlen(c.reply)), static_cast<ssize_t>(std::strlen(c.reply)));
        }
        close(in[1]);
        // In the table, -1 and 1 bring a notice but keep their value; 2 with debug set returns 0
        // with a notice; 0 and 5 pass through silently.
        EXPECT_EQ(query_console(), c.want) << (c.reply ? c.reply : "no reply");
        if (c.notice) {
            ASSERT_EQ(rec.calls.size(), 1u);
            EXPECT_EQ(rec.calls[0], std::string("alert:") + c.notice);
        } else {
            EXPECT_TRUE(rec.calls.empty());
        }
        close(out[0]);
        close(out[1]);
        close(in[0]);
    }
    tevla_state.debug = 0;
}

TEST_F(Channel, ShortReadsAndReplies)
{
    char one[] = "1";
    // A reply is complete only at its newline: one byte without it leaves ret 0 and mess null.
    take_zelt_input(one, 1);
    EXPECT_EQ(host_channel.ret, 0);
    EXPECT_EQ(host_channel.mess, nullptr);
    char two[] = "1\n";
    take_zelt_input(two, 2);
    // With the newline, ret becomes 1 and mess holds the text without the newline.
    EXPECT_EQ(host_channel.ret, 1);
    ASSERT_NE(host_channel.mess, nullptr);
    EXPECT_STREQ(host_channel.mess, "1");
}

TEST_F(Channel, HostCommandsDispatch)
{
    struct Case {
        const char *text;  // after ESC and its byte
        std::vector<std::string> calls;
    } cases[] = {
        {"1 ,\"up\"", {"up"}},
        {"1 ,\"down\"", {"down"}},
        {"1 ,\"close\"", {"close_all", "unmap"}},
        {"2 ,\"close\" ,\"nosuchicon\"", {}},
        {"3 ,\"opendef\" ,\"a.def\" ,\"A\"", {"opendef:a.def|A|user"}},
        {"4 ,\"opendef\" ,\"a.def\" ,\"A\" ,\"/d\"", {"opendef:a.def|A|/d"}},
        {"2 ,\"opendef\" ,\"a.def\"", {}},
        {"2 ,\"readdef\" ,\"/exp/2\"", {"setup:/exp/2"}},
        {"2 ,\"setexpandopen\" ,\"/exp/3\"", {"setup:/exp/3", "custom:open"}},
        {"1 ,\"readdef\"", {}},
        {"2 ,\"exec\" ,\"OPEN(a)\"", {"exec:OPEN(a)"}},
        {"1 ,\"done\"", {"done"}},
        {"1 ,\"select\"", {"up"}},
        {"1 ,\"bogus\"", {}},
    };
    for (const auto &c : cases) {
        rec.calls.clear();
        // Each command is ESC, 'C', the text and a newline; after each one, busy must be back to
        // 0.
        std::string msg = std::string(1, E) + "C" + c.text + "\n";
        take_zelt_input(msg.data(), msg.size());
        EXPECT_EQ(rec.calls, c.calls) << c.text;
        EXPECT_EQ(host_channel.busy, 0);
    }
    std::string d = std::string(1, E) + "C1 ,\"debug\"\n";
    take_zelt_input(d.data(), d.size());
    EXPECT_EQ(tevla_state.debug, 1);
    d = std::string(1, E) + "C1 ,\"-debug\"\n";
    take_zelt_input(d.data(), d.size());
    EXPECT_EQ(tevla_state.debug, 0);
}

TEST_F(Channel, EndOfThePipeEndsAWaitAndTellsTheProgram)
{
    int in[2];
    make_pipe(in);
    tevla_state.in_pipe = in[0];
    close(in[1]);
    fds_.pop_back();
    // With the write end closed, the read sees end of file. This ends a pending wait (ret 1, no
    // reply) and calls the host_gone hook; the callback's arguments are passed as null.
    read_from_zelt(nullptr, nullptr, nullptr);
    EXPECT_EQ(host_channel.ret, 1);
    EXPECT_EQ(host_channel.mess, nullptr);
    EXPECT_EQ(rec.calls, std::vector<std::string>{"host gone"});
}

TEST_F(Channel, UpdownToggles)
{
    tevla_state.tevlaWinVisible = 1;
    std::string m = std::string(1, E) + "C1 ,\"updown\"\n";
    // Each updown flips tevlaWinVisible and calls the matching hook: down when it was visible, up
    // when it was not.
    take_zelt_input(m.data(), m.size());
    EXPECT_EQ(tevla_state.tevlaWinVisible, 0);
    take_zelt_input(m.data(), m.size());
    EXPECT_EQ(tevla_state.tevlaWinVisible, 1);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"down", "up"}));
}

TEST_F(Channel, CommandsWrittenBackToBackRunOneByOne)
{
    std::string m = std::string(1, E) + "C1 ,\"up\"\n" + E + "C2 ,\"exec\" ,\"X\"\n";
    take_zelt_input(m.data(), m.size());
    // Both commands in one buffer run in order, and neither leaves a reply in mess.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"up", "exec:X"}));
    EXPECT_EQ(host_channel.mess, nullptr);
    // A reply without its newline, then a command; a command whose second
    // byte is ESC keeps it.
    rec.calls.clear();
    // "12" is ended by the ESC and becomes the reply; then down runs, then the command that begins
    // ESC ESC runs as up.
    m = std::string("12") + E + "C1 ,\"down\"\n" + E + E + "1 ,\"up\"\n";
    take_zelt_input(m.data(), m.size());
    ASSERT_NE(host_channel.mess, nullptr);
    EXPECT_STREQ(host_channel.mess, "12");
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"down", "up"}));
}

TEST_F(Channel, QueueRunsInArrivalOrderOnePerFiring)
{
    // Xt is set up and the context handed to the channel, so it can arm its queue timer.
    XtToolkitInitialize();
    XtAppContext app = XtCreateApplicationContext();
    host_channel.app = app;
    // While busy is set, incoming commands are queued and a timer is armed instead of running
    // them.
    host_channel.busy = 1;  // a command is executing
    std::string a = std::string(1, E) + "C2 ,\"exec\" ,\"A\"\n";
    std::string b = std::string(1, E) + "C2 ,\"exec\" ,\"B\"\n";
    take_zelt_input(a.data(), a.size());
    take_zelt_input(b.data(), b.size());
    EXPECT_TRUE(rec.calls.empty());
    ASSERT_EQ(host_channel.queue.size(), 2u);
    EXPECT_NE(host_channel.timer, 0u);
    host_channel.busy = 0;  // it finished
    auto t0 = std::chrono::steady_clock::now();
    // The first firing runs only the first queued command; the second firing runs the next.
    XtAppProcessEvent(app, XtIMTimer);
    double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(rec.calls, std::vector<std::string>{"exec:A"});
    EXPECT_GT(first, 1.0);  // the 1200 ms timer
    XtAppProcessEvent(app, XtIMTimer);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"exec:A", "exec:B"}));
    EXPECT_TRUE(host_channel.queue.empty());
    // The timer is removed while the context still exists, before it is destroyed.
    fresh_channel();
    host_channel.app = nullptr;
    XtDestroyApplicationContext(app);
}

TEST_F(Channel, QueueWaitsWhileBusy)
{
    XtToolkitInitialize();
    XtAppContext app = XtCreateApplicationContext();
    host_channel.app = app;
    appendExecStr("");
    EXPECT_TRUE(host_channel.queue.empty());  // an empty text is ignored
    host_channel.busy = 1;
    appendExecStr("2 ,\"exec\" ,\"A\"");
    // The timer fires while busy is still set: the command stays queued and the timer is armed
    // again.
    XtAppProcessEvent(app, XtIMTimer);  // still busy: armed again
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(host_channel.queue.size(), 1u);
    EXPECT_NE(host_channel.timer, 0u);
    fresh_channel();
    host_channel.app = nullptr;
    XtDestroyApplicationContext(app);
}

TEST_F(Channel, MacroHandOverLibraryForms)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Reach the socket through a listening path so that initZeltComm is used.
    auto listener = zwtest::HostListener::unix_socket("tevla_mac.");
    ASSERT_TRUE(listener.ok());
    // The directory string is kept in a named object so that dir stays valid through the test.
    const std::string dir_name = listener.dir();
    const char *dir = dir_name.c_str();
    ASSERT_EQ(initZeltComm(listener.address().c_str()), 0);
    int conn = listener.accept();
    tevla_state.out_ok = 1;
    std::string file = std::string(dir) + "/eou_rt";
    FILE *f = std::fopen(file.c_str(), "w");
    std::fputs("x\n", f);
    std::fclose(f);
    // On the library channel a load is followed by a purge that deletes the file, with no wait for
    // a reply.
    macro_to_zelt(dir, "eou_rt");
    // Expected below: this call loads the file by its absolute path, names the macro by its last
    // component eou_rt, and purges without delete.
    tevla_state.debug = 1;
    macro_to_zelt("/elsewhere", file.c_str());  // absolute name: dir not used
    tevla_state.debug = 0;
    macro_to_zelt(dir, "");                      // empty: nothing
    // Closing the client end makes the read loop on conn end at end of file with everything that
    // was sent.
    closeZeltComm();
    std::string got;
    char b[512];
    ssize_t n;
    while ((n = read(conn, b, sizeof b)) > 0)
        got.append(b, static_cast<size_t>(n));
    EXPECT_EQ(got, "macrold('" + file + "'):$dum eou_rt\n" + "purge('eou_rt') delete('" + file + "')\n" +
                       "macrold('" + file + "'):$dum eou_rt\n" + "purge('eou_rt')\n");
    close(conn);
    close(sv[0]);
    close(sv[1]);
}

TEST_F(Channel, MacroHandOverPipeFormsWaitForTheHost)
{
    int out[2], in[2];
    make_pipe(out);
    make_pipe(in);
    tevla_state.out_pipe = out[1];
    tevla_state.in_pipe = in[0];
    tevla_state.zelt_wait = 1;
    tevla_state.out_ok = 1;
    std::vector<std::string> m;
    {
        FakeHost host(out[0], in[1], E, {{4, "/e\n"}}, out[1]);
        fds_.erase(fds_.begin(), fds_.begin() + 2);
        // On the pipe channel, the load and the purge are each followed by a code 4 request that
        // waits for the host's reply. The four messages therefore alternate, and the purge deletes
        // the file.
        macro_to_zelt("/t", "mac");
        // Waits at most 500 ms for the four messages.
        for (int i = 0; i < 100 && host.messages().size() < 4; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m = host.messages();
    }
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0], format_pipe_macro_load("tevla", 77, "/t/mac", "mac"));
    EXPECT_EQ(m[1], format_pipe_request("tevla", 4, 77, nullptr));
    EXPECT_EQ(m[2], format_pipe_macro_purge("tevla", 77, "/t/mac", "mac", false));
    EXPECT_EQ(m[3], format_pipe_request("tevla", 4, 77, nullptr));
}
