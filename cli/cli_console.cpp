/*
 * The command line's console: the status box as standard error, and the
 * one helper for its "kovan-report: name: reason" lines. Status lines are
 * printed each begun by the run's prefix (a batch's file name), errors
 * always, the rest unless --quiet; the progress of an import is one line
 * that is rewritten in place while standard error is a terminal. This is
 * the status sink kovan-report is linked with (see status/status.h).
 */
#include "cli/cli.h"
#include "platform/files/files.h"
#include "status/status.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

static int quietConsole;         /* --quiet: error lines only */
static std::string linePrefix;   /* begins every printed line */
static std::string progressName; /* the file the progress line names; empty: no progress */
static size_t progressShown;     /* characters of the progress line on screen, 0 when none */

void consoleSetup(int quiet, const char *prefix, const char *progressFile)
{
    quietConsole = quiet;
    linePrefix = prefix;
    progressName = progressFile ? progressFile : "";
}

std::string shownName(const std::string &name)
{
    std::vector<char> shown(4 * name.size() + 1);
    return ShownName(name.c_str(), shown.data(), (int)shown.size());
}

void fileMessage(const std::string &name, const char *reason)
{
    fprintf(stderr, PROGRAM_NAME ": %s: %s\n", shownName(name).c_str(), reason);
}

/* Takes the progress line off the screen, so that the next output starts
   at the beginning of an empty line. */
static void clearProgress(void)
{
    if (progressShown == 0)
        return;
    std::string blank = "\r" + std::string(progressShown, ' ') + "\r";
    fwrite(blank.data(), 1, blank.size(), stderr);
    fflush(stderr);
    progressShown = 0;
}

/* Prints text, each of its lines begun by the prefix, in one write, so that
   the lines of imports running side by side never mix. A final line end
   adds no empty line. Write errors (a closed or broken stream) are ignored:
   the import goes on whatever becomes of its report. */
static void consoleMessage(int isError, int replace, const char *text)
{
    (void)replace; /* a console has no box to start afresh */
    if (quietConsole && !isError)
        return;
    clearProgress();
    std::string lines;
    const char *start = text;
    do {
        const char *end = strchr(start, '\n');
        size_t length = end ? (size_t)(end - start) : strlen(start);
        lines += linePrefix;
        lines.append(start, length);
        lines += '\n';
        start = end ? end + 1 : nullptr;
    } while (start && *start != '\0');
    fwrite(lines.data(), 1, lines.size(), stderr);
    fflush(stderr);
}

/* The terminal's width in columns, 0 when it is not known. */
static size_t terminalWidth(FILE *out)
{
    struct winsize size;
    return ioctl(fileno(out), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

/* "suite.csv: run 120 of 1000", then "suite.csv: saving sheet 120 of 1000",
   on one line of standard error, written over the last one, while that is
   a terminal. A line wider than the terminal would wrap and could no longer
   be rewritten: the name then loses its directory, and if it is still too
   wide nothing is shown. */
static void consoleProgress(int what, int done, int total)
{
    if (progressName.empty() || quietConsole || !isatty(fileno(stderr)))
        return;
    if (done <= 0) {
        clearProgress();
        return;
    }
    char count[64];
    snprintf(count, sizeof count, what == PROGRESS_SHEETS ? ": saving sheet %d of %d" : ": run %d of %d", done,
             total);
    std::string line = progressName + count;
    size_t width = terminalWidth(stderr);
    if (width > 0 && line.size() >= width) {
        size_t slash = progressName.rfind('/');
        line = progressName.substr(slash == std::string::npos ? 0 : slash + 1) + count;
        if (line.size() >= width)
            return;
    }
    std::string shown = "\r" + line;
    if (line.size() < progressShown)
        shown += std::string(progressShown - line.size(), ' ');
    fwrite(shown.data(), 1, shown.size(), stderr);
    fflush(stderr);
    progressShown = line.size() > progressShown ? line.size() : progressShown;
}

extern const StatusSink statusSink = {consoleMessage, consoleProgress};
