// Start-up, the main window and the ways the program ends.
#pragma once

#include <X11/Intrinsic.h>

#include <array>
#include <string>

// Exit statuses of the program, one table (see tevla_exits in tevla_main).
enum tevla_exit : int {
    EXIT_OK = 0,
    EXIT_ENV = 1,          // zeltsystem or zeltuser missing or too long
};

// Start-up messages.
inline constexpr const char MSG_SYSTEM_LONG[] = "Error:value of environment variable 'zeltsystem' too long\n";
inline constexpr const char MSG_USER_MISSING[] = "Error: environment variable 'zeltuser' missing\n";
inline constexpr const char MSG_USER_LONG[] = "Error:value of environment variable 'zeltuser' too long\n";
inline constexpr const char MSG_NO_DEFAULTS[] = "Tevla error: could not find file tevla_defaults.\n";
inline constexpr const char MSG_NO_TREE1[] = " Tevla error: don't know how to build tvela.\n";
inline constexpr const char MSG_NO_TREE2[] = "  Check file tvela_defaults.\n";
inline constexpr const char MSG_NO_MEMORY[] = " Tevla error: could not allocate memory.\n";
inline constexpr const char MSG_EXIT_QUESTION[] = "Do you want to exit from tevla?";

// X state kept at start-up.
extern XtAppContext appContext;
extern Widget appShell;     // the application shell
extern Widget mainShell;    // the main window's shell (appShell, or the transient shell)
extern Display *dpy;
extern int screen_num;
extern Pixel blackPixel;
extern int screenDepth;
extern XFontStruct *mainFont;
extern std::string mainFontName;
// Named colours (button mode): 0 when they could not be allocated.
extern Pixel redPixel, greenPixel, lightGrayPixel;
extern bool colorsAllocated[5];

// Command lines. Pure: they only set the state of tevla.h (and open the
// host channel for -h).
void parse_tevla_argvs(int argc, char **argv);
void parse_dialog_argvs(int argc, char **argv);

// Environment variables into systemdir and userdir; on failure prints the
// message on standard output and returns the exit status (else -1).
int read_zelt_dirs();

// The geometry the main window takes from -M: fills mainDim.
void place_from_master();

// Dialog mode: defName, outFile, outDir, outName from defFile and outFile.
void set_dialog_names();

// Dialog mode: removes "/tmp/<user><def>rt*" by scanning the directory (no
// shell). Returns the number of files removed.
int remove_rt_files(const char *dir, const char *user, const char *def);

// The first readable of the two tevla_defaults files, or "".
std::string find_defaults_file();

// The program.
int tevla_main(int argc, char **argv);
void exit_cb();
void confirm_exit();
Pixel get_focus_pixel(Pixel pixel);

// The 48 by 48 icon bitmaps of the two modes (XBM bit order).
extern const std::array<unsigned char, 48 * 48 / 8> tevla_icon_bits;
extern const std::array<unsigned char, 48 * 48 / 8> dialog_icon_bits;
