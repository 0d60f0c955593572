// zeltsim: a simulated host for the front end. It listens for the front
// end's command connection, answers its requests from a settings file,
// writes host commands on the front end's input pipe and logs every line it
// receives.
#pragma once

#include <map>
#include <string>
#include <vector>

// Answers to requests 4, 9, 13 and 22.
struct zs_settings {
    std::string expdir;                        // request 4
    std::string console = "0";                 // request 9
    std::map<std::string, std::string> queries; // request 13, by expression
    std::string query_default = "1";
    std::map<std::string, std::string> values;  // request 22, by parameter
    std::string value_default = "0";
};

// Settings file: lines "expdir PATH", "console N", "query EXPR VALUE",
// "value NAME VALUE" ("*" as EXPR or NAME sets the default); words may be
// quoted; "#" starts a comment. Returns 0, or -1 with a message in err
// naming the line.
int zs_load_settings(const std::string &path, zs_settings &s, std::string &err);
// One settings line (also the script's "set" directive).
int zs_setting_line(const std::vector<std::string> &words, zs_settings &s, std::string &err);

// Words of a line: blanks separate, single or double quotes group, a
// backslash escapes the next character inside double quotes.
std::vector<std::string> zs_split_words(const std::string &line);

// A host command in its wire form: ESC, one byte, the count of fields and
// each field as ,"text" (quotes in the text escaped), then a newline.
std::string zs_encode_command(const std::vector<std::string> &fields);

// C-style escapes of the "raw" directive: \e \n \t \r \\ \xHH.
std::string zs_unescape(const std::string &text);

// What the front end sent.
enum zs_line_kind { ZS_REQUEST, ZS_MACRO_LOAD, ZS_MACRO_PURGE, ZS_OTHER };
struct zs_request {
    zs_line_kind kind = ZS_OTHER;
    std::string prog;
    int code = -1;
    int pid = 0;
    bool has_arg = false;
    std::string arg;            // unescaped
    std::string macro_path;     // macrold and delete
    std::string macro_name;
    bool purge_delete = false;
};

// A library-channel line: "P('SYNCFUNC', code, pid[,'arg'])",
// "macrold('path'):$dum name" or "purge('name')[ delete('path')]".
zs_request zs_parse_lib_line(const std::string &line);
// A pipe-channel message (without its ESC): count ,"P" ,"SYNCFUNC" ,"code"
// ,"pid" [,"arg"].
zs_request zs_parse_pipe_message(const std::string &msg);

// The reply line (with newline) to a request, or "" when it gets none.
std::string zs_answer(const zs_settings &s, const zs_request &r);

// The program.
int zeltsim_main(int argc, char **argv);
