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
#include "platform/process/process.h"
#include "status/status.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
/* The console of the run, as long as the program (or a batch's child). */
struct Console {
    int quiet = 0;            /* --quiet: error lines only */
    std::string linePrefix;   /* begins every printed line */
    std::string progressName; /* the file the progress line names; empty: no progress */
    size_t progressShown = 0; /* characters of the progress line on screen, 0 when none */
};
} // namespace

static Console console;

void consoleSetup(int quiet, const char *prefix, const char *progressFile)
{
    console.quiet = quiet;
    console.linePrefix = prefix;
    console.progressName = progressFile ? progressFile : "";
}

void fileMessage(const std::string &name, const char *reason)
{
    std::vector<char> shown(SHOWN_NAME_SIZE);
    fprintf(stderr, PROGRAM_NAME ": %s: %s\n", ShownName(name.c_str(), shown.data(), SHOWN_NAME_SIZE), reason);
}

/* Takes the progress line off the screen, so that the next output starts
   at the beginning of an empty line. */
static void clearProgress(void)
{
    if (console.progressShown == 0)
        return;
    std::string blank = "\r" + std::string(console.progressShown, ' ') + "\r";
    fwrite(blank.data(), 1, blank.size(), stderr);
    fflush(stderr);
    console.progressShown = 0;
}

/* Prints text, each of its lines begun by the prefix, in one write, so that
   the lines of imports running side by side never mix. A final line end
   adds no empty line. Write errors (a closed or broken stream) are ignored:
   the import goes on whatever becomes of its report. */
static void consoleMessage(int isError, int replace, const char *text)
{
    (void)replace; /* a console has no box to start afresh */
    if (console.quiet && !isError)
        return;
    clearProgress();
    std::string lines;
    const char *start = text;
    do {
        const char *end = strchr(start, '\n');
        size_t length = end ? (size_t)(end - start) : strlen(start);
        lines += console.linePrefix;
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
    return terminalColumns(fileno(out));
}

/* "suite.csv: run 120 of 1000", then "suite.csv: saving sheet 120 of 1000",
   on one line of standard error, written over the last one, while that is
   a terminal. A line wider than the terminal would wrap and could no longer
   be rewritten: the name then loses its directory, and if it is still too
   wide nothing is shown. */
static void consoleProgress(int what, int done, int total)
{
    if (console.progressName.empty() || console.quiet || !isTerminal(fileno(stderr)))
        return;
    if (done <= 0) {
        clearProgress();
        return;
    }
    char count[64];
    snprintf(count, sizeof count, what == PROGRESS_SHEETS ? ": saving sheet %d of %d" : ": run %d of %d", done,
             total);
    std::string line = console.progressName + count;
    size_t width = terminalWidth(stderr);
    if (width > 0 && line.size() >= width) {
        size_t slash = console.progressName.rfind('/');
        line = console.progressName.substr(slash == std::string::npos ? 0 : slash + 1) + count;
        if (line.size() >= width)
            return;
    }
    std::string shown = "\r" + line;
    if (line.size() < console.progressShown)
        shown += std::string(console.progressShown - line.size(), ' ');
    fwrite(shown.data(), 1, shown.size(), stderr);
    fflush(stderr);
    console.progressShown = line.size() > console.progressShown ? line.size() : console.progressShown;
}

extern const StatusSink statusSink = {consoleMessage, consoleProgress};
