/*
 * The HTML report of imports: one page that any browser opens, without the
 * network and without a file beside it, for the command line's --html and
 * the window's report beside the workbook. Its verdicts, tables and charts
 * are in the HTML itself, so it reads with scripts off and prints; a small
 * script only adds sorting, the "FAIL only" filter and a run's sample values
 * under the pointer.
 */
#ifndef KOVAN_REPORT_HTML_H
#define KOVAN_REPORT_HTML_H

#include "import/import.h"

#include <string>
#include <utility>
#include <vector>

/* The colours of the verdicts, 0xRRGGBB: a FAIL is light text on a dark
   red, a PASS dark green on a light green, so that they keep apart in
   greyscale print; each pair at a contrast of 4.5:1 or more. The chart's
   failing samples are marked in the FAIL background on a white plot. */
#define HTML_FAIL_INK 0xFFFFFF
#define HTML_FAIL_BACKGROUND 0x9B111E
#define HTML_PASS_INK 0x0B5D24
#define HTML_PASS_BACKGROUND 0xE3F4E6
#define HTML_PAGE_BACKGROUND 0xFFFFFF

/* A build of the history: its name and, for an earlier one, its runs by
   VERDICT_*. */
typedef struct HtmlBuild {
    std::string name;
    std::vector<int> verdicts;
} HtmlBuild;

/* What the report's heading says about the run that made it. */
typedef struct HtmlHeading {
    std::string program;  /* the program's name */
    std::string version;  /* its version */
    double created = 0.0; /* when the report was made, s since the epoch */
    std::string hostname; /* the machine the imports ran on */
    /* The options that made the imports: name and value, as shown. */
    std::vector<std::pair<std::string, std::string>> options;
    std::string build; /* this build's name (--build); empty for none */
    /* With a history, its builds, oldest first, this one last (its runs
       are the imports'); empty without. */
    std::vector<HtmlBuild> builds;
} HtmlHeading;

/* text, 8-bit bytes as a result file holds them, made UTF-8 by the
   workbook's rule (utf8Text) and escaped for HTML text and attribute values
   alike: & < > " ' and : as references, and the characters HTML must not hold
   (the control characters but tab, line feed and carriage return, and the
   noncharacters) as U+FFFD. */
std::string htmlText(const std::string &text);

/* The whole HTML document of imports: the heading with the program,
   version, time, host, options and totals; per result file a section with
   a table of its runs in workbook order (sheet, test, conditions, verdict,
   FAIL count, worst margin and its time, the reason for no verdict) and a
   chart per run drawn as inline SVG from the run's series (level, limit or
   band edges, failing samples marked; a run without series gets its axes
   only). With a history, a trend chart of the builds first and a History
   column of each run's verdicts and worst margins across them. Declares a Content-Security-Policy that loads nothing from
   elsewhere and runs only its own script and style. */
std::string htmlReport(const HtmlHeading &heading, const std::vector<ImportFacts> &imports);

/* The HTML report of one import, the window's, beside the workbook it
   saved: "<workbook without .xlsx>.html", or the first free " (N)" after
   it (an existing file is never replaced), with heading as the report's.
   Returns 0 with the path in path (PATH_SIZE bytes), or -1 with the reason
   in err (ERROR_TEXT_SIZE bytes). */
int saveHtmlBesideWorkbook(const HtmlHeading &heading, const ImportFacts &facts, char *path, char *err);

#endif
