// The simulated host: its wire forms agree with the front end's parser and
// request texts, its settings and answers.
#include <gtest/gtest.h>  // before the X headers, whose macros it would trip over

#include "frontend/zelt_channel.h"
#include "zeltsim/zeltsim.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <vector>

TEST(Zeltsim, EncodedCommandsParseInTheFrontEnd)
{
    std::vector<std::vector<std::string>> cases = {
        {"exit"},
        {"opendef", "a.def", "My \"label\"", "/d"},
        {"exec", "ZELTEXEC(say('hi, you'))"},
        {"mask", "a", "b", "c"},
    };
    for (const auto &fields : cases) {
        // Wire form: ESC, one byte, the count-and-fields text, and a newline.
        std::string wire = zs_encode_command(fields);
        ASSERT_EQ(wire[0], 27);
        ASSERT_EQ(wire.back(), '\n');
        // Drops the first two bytes and the final newline; for "\x1bC1 ,\"up\"\n" this leaves "1
        // ,\"up\"".
        std::string text = wire.substr(2, wire.size() - 3);
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        int code = parse_zelt_cmd(buf.data());
        // The parsed code must equal the keyword's code, and the argument count must equal the
        // number of fields.
        EXPECT_EQ(code, zelt_keyword_code(fields[0].c_str()));
        ASSERT_EQ(host_channel.argc, static_cast<int>(fields.size()));
        for (int i = 0; i < host_channel.argc; i++) {
            std::string want = fields[static_cast<size_t>(i)];
            // The front end keeps the backslash of an escaped quote.
            std::string esc;
            // Puts a backslash before each double quote, so My "label" is expected back as My
            // \"label\".
            for (char c : want) {
                if (c == '"')
                    esc.push_back('\\');
                esc.push_back(c);
            }
            EXPECT_EQ(host_channel.args[i], esc);
        }
    }
    EXPECT_EQ(zs_encode_command({"up"}), std::string("\x1b" "C1 ,\"up\"\n"));
}

TEST(Zeltsim, ParsesTheFrontEndsRequests)
{
    // Reads a library-form request back into prog, code, pid and an optional argument.
    zs_request r = zs_parse_lib_line(format_lib_request("tevla", 13, 42, "a='b'"));
    EXPECT_EQ(r.kind, ZS_REQUEST);
    EXPECT_EQ(r.prog, "tevla");
    EXPECT_EQ(r.code, 13);
    EXPECT_EQ(r.pid, 42);
    EXPECT_TRUE(r.has_arg);
    EXPECT_EQ(r.arg, "a='b'");
    r = zs_parse_lib_line(format_lib_request("tevla", 4, 42, nullptr));
    EXPECT_EQ(r.code, 4);
    EXPECT_FALSE(r.has_arg);
    r = zs_parse_lib_line(format_lib_macro_load("/e/x y/eou_rt", "eou_rt"));
    EXPECT_EQ(r.kind, ZS_MACRO_LOAD);
    EXPECT_EQ(r.macro_path, "/e/x y/eou_rt");
    EXPECT_EQ(r.macro_name, "eou_rt");
    r = zs_parse_lib_line(format_lib_macro_purge("/e/eou_rt", "eou_rt", false));
    EXPECT_EQ(r.kind, ZS_MACRO_PURGE);
    EXPECT_TRUE(r.purge_delete);
    EXPECT_EQ(r.macro_path, "/e/eou_rt");
    r = zs_parse_lib_line(format_lib_macro_purge("/e/eou_rt", "eou_rt", true));
    EXPECT_EQ(r.kind, ZS_MACRO_PURGE);
    EXPECT_FALSE(r.purge_delete);
    // Malformed lines, and numbers that do not fit an int, are classed ZS_OTHER rather than
    // accepted.
    for (const char *bad : {"", "garbage\n", "tevla('SYNCFUNC', x, 1)\n", "tevla('SYNCFUNC', 4, 1\n",
                            "('SYNCFUNC', 4, 1)\n", "tevla('SYNCFUNC', 4, 1,'open)\n",
                            // 2^32 + 4 would wrap to request 4 if it were cut to an int
                            "tevla('SYNCFUNC', 4294967300, 1)\n", "tevla('SYNCFUNC', 4, 4294967296)\n"})
        EXPECT_EQ(zs_parse_lib_line(bad).kind, ZS_OTHER) << bad;

    std::string pipe = format_pipe_request("dialog", 22, 9, "nt");
    // zs_parse_pipe_message takes the message without its ESC terminator.
    pipe.pop_back();  // the ESC
    r = zs_parse_pipe_message(pipe);
    EXPECT_EQ(r.kind, ZS_REQUEST);
    EXPECT_EQ(r.code, 22);
    EXPECT_EQ(r.arg, "nt");
    EXPECT_EQ(zs_parse_pipe_message("5 ,\"dialog\" ,\"SYNCFUNC\" ,\"4294967300\" ,\"9\"").kind, ZS_OTHER);
    EXPECT_EQ(zs_parse_pipe_message("5 ,\"dialog\" ,\"SYNCFUNC\" ,\"4\" ,\"9\"").kind, ZS_REQUEST);
    std::string load = format_pipe_macro_load("dialog", 9, "/tmp/m", "m");
    load.pop_back();
    r = zs_parse_pipe_message(load);
    EXPECT_EQ(r.kind, ZS_MACRO_LOAD);
    EXPECT_EQ(r.macro_path, "/tmp/m");
}

TEST(Zeltsim, SettingsAndAnswers)
{
    char path[] = "/tmp/zs_settings.XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    // expdir answers code 4, console answers code 9, query answers code 13 by exact argument or
    // "*", and value answers code 22 the same way.
    std::ofstream(path) << "# answers\nexpdir \"/data/exp 1\"\nconsole -1\nquery \"n>1\" 0\nquery * 7\n"
                           "value nt 64\nvalue * none\n";
    zs_settings s;
    std::string err;
    ASSERT_EQ(zs_load_settings(path, s, err), 0) << err;
    auto ask = [&](int code, const char *arg) {
        zs_request r;
        r.kind = ZS_REQUEST;
        r.code = code;
        r.has_arg = arg != nullptr;
        r.arg = arg ? arg : "";
        return zs_answer(s, r);
    };
    EXPECT_EQ(ask(4, nullptr), "/data/exp 1\n");
    EXPECT_EQ(ask(9, nullptr), "-1\n");
    EXPECT_EQ(ask(13, "n>1"), "0\n");
    EXPECT_EQ(ask(13, "other"), "7\n");
    EXPECT_EQ(ask(22, "nt"), "64\n");
    EXPECT_EQ(ask(22, "sw"), "none\n");
    // A code that no setting covers gets an empty answer.
    EXPECT_EQ(ask(2, nullptr), "");
    std::ofstream(path) << "expdir /x\nbogus 1\n";
    EXPECT_EQ(zs_load_settings(path, s, err), -1);
    EXPECT_NE(err.find(":2:"), std::string::npos);
    unlink(path);
}

TEST(Zeltsim, WordsAndEscapes)
{
    // Quotes group words and are dropped, adjacent quoted and plain parts merge into one word, and
    // '#' starts a comment.
    EXPECT_EQ(zs_split_words("exec \"ZELTEXEC(a b)\" 'x y' z # note"),
              (std::vector<std::string>{"exec", "ZELTEXEC(a b)", "x y", "z"}));
    EXPECT_EQ(zs_split_words("a\"b c\"d"), (std::vector<std::string>{"ab cd"}));
    EXPECT_EQ(zs_unescape("\\eC1 ,\\\"x\\\"\\n\\x41\\\\"), std::string("\x1b" "C1 ,\"x\"\nA\\"));
}
