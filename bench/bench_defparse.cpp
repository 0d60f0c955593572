// Definition parser: a 2000-row definition file with every keyword, parsed
// once and then 100 times again into the same entry. Prints the time per row
// (median over the re-parses), the pool memory after the first and the last
// parse (they must be equal), and the ratio to a reference measured in the
// same run: reading the same file and splitting it into lines.
#include "frontend/parse.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using clk = std::chrono::steady_clock;

// Eight row templates, used in turn by row index: row i takes template i % 8, so row 12 takes the
// Notes template, and every "%d" in it becomes the row number.
const char *const row_templates[] = {
    "Scans%d {\n  label(1): \"Number of scans %d\"\n  input(2): &nt\n  cols(2): 8\n"
    "  help(2): \"Transients to average\"\n  output: \"nt=$input(2)\"\n  max(2): 100000\n  min(2): 1\n}\n",
    "Solvent%d {\n  label: Solvent %d\n  menu(1): SOLVENTLIST, \"other\"\n  menu_value(1): SOLVENTMACRO \"other\"\n"
    "  rtoutput(1): \"solvent='$menu_value(1)'\"\n  output: \"solvent='$menu_value(1)'\"\n}\n",
    "Mode%d {\n  label: \"Mode %d\"\n  choice(1): fast, \"slow but sure\" auto\n  choice_value(1): f s a\n"
    "  choice_exec(1): \"EXEC(f)\" \"EXEC(s)\" \"EXEC(a)\"\n  show(1): \"sw>1000\"\n  exec: \"row exec\"\n}\n",
    "Sub%d {\n  label: Subexperiment %d\n  abbreviate_menu(1): SUBEXP \"none\"\n  value(1): SUBEXP \"\"\n"
    "  output: \"sub='$value(1)'\" ! the chosen one\n}\n",
    "Notes%d {\n  label: Notes %d\n  input(3): \"first line \\\n"
    "second line\"\n  rows(3): 4\n  cols(3): 40\n  value(3): \"from value\"\n  remark: a remark for the row\n}\n",
    "Auto%d {\n  check_button(1): \"Auto %d\"\n  check_set_rtoutput(1): \"auto='y'\"\n  check_unset_rtoutput(1): "
    "\"auto='n'\"\n  check_set_exec(1): SETVAL\n  check_unset_exec(1): RESET\n  check_set_value(1): y\n"
    "  check_unset_value(1): n\n  output: \"auto='$value(1)'\"\n}\n",
    "Info%d {\n  text(1): \"static text %d, with a comma\"\n  button(2): Press\n  exec(2): \"DO\"\n"
    "  rtoutput: \"write('line3','pressed')\"\n  show: yes\n}\n",
    "Exp%d {\n  label: Experiment %d\n  menu(1): EXPLIST\n  menu_value(1): EXPMACRO\n  help(1): \"&sfrq MHz\"\n"
    "  output: \"$menu_value(1)\"\n}\n",
};

// Hands six entries to take, one call each; when which is nonzero the macro name goes in both
// arguments, otherwise the label comes first and the macro second.
void list_source(int which, parse_list_take take, void *ctx)
{
    static const char *const labels[] = {"CDCl3", "D2O", "DMSO", "C6D6", "Acetone", "Methanol"};
    static const char *const macros[] = {"cdcl3", "d2o", "dmso", "c6d6", "acetone", "cd3od"};
    for (int i = 0; i < 6; i++)
        take(ctx, which ? macros[i] : labels[i], macros[i]);
}

// Takes the vector by value, so sorting leaves the caller's samples untouched; for an even count
// it picks the upper middle, index 50 of the 100 re-parse times.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The second field of /proc/self/statm is the resident page count; with 4096-byte pages each page
// adds 4 kB, and if the read fails both values stay 0 and the result is 0.
long rss_kb()
{
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

int main()
{
    // mkdtemp overwrites the trailing XXXXXX in place, so the template has to be a writable array
    // and not a string literal.
    char tmpl[] = "/tmp/bench_defparse_XXXXXX";
    if (!::mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string dir = tmpl;
    std::string exp = dir + "/exp.fid";
    std::string par = exp + "/procpar";
    std::string defpath = dir + "/big.def";
    ::mkdir(exp.c_str(), 0755);
    ::mkdir((exp + "/subexp").c_str(), 0755);
    ::mkdir((exp + "/subexp/s1").c_str(), 0755);
    ::mkdir((exp + "/subexp/s2").c_str(), 0755);
    {
        // A procpar of a realistic size: 1000 parameters before the ones referenced.
        std::ofstream p(par);
        // Each parameter takes three lines, so nt and sfrq, which the templates refer to as &nt
        // and &sfrq, sit behind 3000 lines of filler.
        for (int i = 0; i < 1000; i++)
            p << "param" << i << " 1 1 1e9 0 0 2 1 0 1 64\n1 " << i << "\n0\n";
        p << "nt 7 1 9999999 1 1 1 1 1 64\n1 16\n0\n";
        p << "sfrq 1 1 1e9 0 0 2 1 0 1 64\n1 399.952\n0\n";
    }
    {
        std::ofstream d(defpath);
        d << "! benchmark definition\nSetup {\n  parfile: " << exp << "\n}\n";
        // The Setup block plus these 1999 templated rows make the 2000 rows that row_count must
        // match after the first parse.
        for (int i = 0; i < 1999; i++) {
            // Each "%d" of a template is the row number.
            std::string row = row_templates[i % 8];
            // The search resumes at the point of the last replacement, which is safe because the
            // inserted digits never contain "%d"; for row 5, "Auto%d" becomes "Auto5".
            for (size_t at = row.find("%d"); at != std::string::npos; at = row.find("%d", at))
                row.replace(at, 2, std::to_string(i));
            d << row;
        }
    }
    const int rows = 2000;

    int debug = 0, dialog = 0, preview = 0;
    parse_bind_flags(&debug, &dialog, &preview);
    parse_bind_expdir(exp.c_str());
    parse_set_list_source(list_source);

    DefNode *def = new_def_node("bench", defpath.c_str());
    auto t0 = clk::now();
    // With short-circuit evaluation row_count is checked only after a successful parse; the error
    // message prints it in both failure cases.
    if (!parse_new_def(def, defpath.c_str()) || def->row_count != rows) {
        std::fprintf(stderr, "bench_defparse: parse failed (%d rows)\n", def->row_count);
        return 1;
    }
    double first_ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
    // The pool size after the first parse is the baseline; the re-parses into the same entry are
    // expected to leave it unchanged, and the exit status depends on that.
    size_t mem_first = pool_bytes(def->entry_num);
    long rss_first = rss_kb();

    std::vector<double> times, ref_times;
    // The first, timed parse stays out of the median; each round then times one re-parse and one
    // plain line read of the same file.
    for (int i = 0; i < 100; i++) {
        auto a = clk::now();
        parse_new_def(def, defpath.c_str());
        times.push_back(std::chrono::duration<double, std::milli>(clk::now() - a).count());

        // Reference: read the same file and split it into lines.
        a = clk::now();
        std::ifstream in(defpath);
        std::string line;
        size_t n = 0, chars = 0;
        while (std::getline(in, line)) {
            n++;
            chars += line.size();
        }
        ref_times.push_back(std::chrono::duration<double, std::milli>(clk::now() - a).count());
        // Ends the run with status 1 if the reference read returned no lines or no characters.
        if (n == 0 || chars == 0)
            return 1;
    }
    size_t mem_last = pool_bytes(def->entry_num);
    long rss_last = rss_kb();

    double med = median(times), ref = median(ref_times);
    // Opening with ios::ate places the stream at the end, so tellg gives the file size in bytes.
    std::printf("definition: %d rows, %ld bytes\n", rows, static_cast<long>(std::ifstream(defpath, std::ios::ate).tellg()));
    std::printf("first parse:              %8.3f ms\n", first_ms);
    std::printf("re-parse (median of 100): %8.3f ms  = %6.3f us per row\n", med, med * 1000.0 / rows);
    // A ratio of, say, 12.0 means the median re-parse took twelve times as long as the median line
    // read.
    std::printf("reference read+split:     %8.3f ms  (parse/reference ratio %.1f)\n", ref, med / ref);
    std::printf("pool after first parse:   %8zu bytes\n", mem_first);
    std::printf("pool after last parse:    %8zu bytes  (%s)\n", mem_last, mem_first == mem_last ? "equal" : "GREW");
    std::printf("process RSS first / last: %ld kB / %ld kB\n", rss_first, rss_last);

    free_def_node(def);
    free_subexp_list();
    pool_release_all();
    ::rmdir((exp + "/subexp/s1").c_str());
    ::rmdir((exp + "/subexp/s2").c_str());
    ::rmdir((exp + "/subexp").c_str());
    ::unlink(par.c_str());
    ::rmdir(exp.c_str());
    ::unlink(defpath.c_str());
    ::rmdir(dir.c_str());
    // The exit status is 1 exactly when the pool grew across the 100 re-parses.
    return mem_first == mem_last ? 0 : 1;
}
