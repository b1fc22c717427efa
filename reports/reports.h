/*
 * The reports on imports, made from the facts each import kept of its runs:
 * JUnit XML for CI servers and JSON for scripts (the command line's --junit
 * and --json), and the HTML report. Each renderer returns the whole
 * document as text; saving it is the caller's, but for the window's HTML
 * report beside its workbook (report_save.cpp).
 *
 * The HTML report is one page that any browser opens, without the
 * network and without a file beside it, for the command line's --html and
 * the window's report beside the workbook. Its verdicts, tables and charts
 * are in the HTML itself, so it reads with scripts off and prints; a small
 * script only adds sorting, the "FAIL only" filter and a run's sample values
 * under the pointer.
 */
#ifndef KOVAN_REPORTS_H
#define KOVAN_REPORTS_H

#include "import/history.h"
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

/* What the reports (JUnit, JSON and HTML alike) say about the run that
   made them, besides the imports. */
typedef struct ReportContext {
    std::string program;  /* the program's name, "kovan-report" */
    std::string version;  /* its version */
    double created = 0.0; /* when the run that made the reports began, s since the epoch */
    std::string build;    /* the build's name (--build), empty when not given */
    /* With a history: its builds and their runs by verdict; null without. */
    const History *history = nullptr;
    std::string hostname; /* the machine the imports ran on */
    /* The options of the run, in order: name and value, the values as the
       JSON report holds them (the HTML report shows them as they are). */
    std::vector<std::pair<std::string, std::string>> options;
} ReportContext;

/* text, 8-bit bytes as a result file holds them, made UTF-8 by the
   workbook's rule (utf8Text) and escaped for HTML text and attribute values
   alike: & < > " ' and : as references, and the characters HTML must not hold
   (the control characters but tab, line feed and carriage return, and the
   noncharacters) as U+FFFD. */
std::string htmlText(const std::string &text);

/* The whole HTML document of imports: the heading with context's
   program, version, time, host, build and options, and the totals; per result file a section with
   a table of its runs in workbook order (sheet, test, conditions, verdict,
   FAIL count, worst margin and its time, the reason for no verdict) and a
   chart per run drawn as inline SVG from the run's series (level, limit or
   band edges, failing samples marked; a run without series gets its axes
   only). With a history (context.history), a trend chart of the builds first and a History
   column of each run's verdicts and worst margins across them. Declares a Content-Security-Policy that loads nothing from
   elsewhere and runs only its own script and style. */
std::string htmlReport(const ReportContext &context, const std::vector<ImportFacts> &imports);

/* The content writer of a report's save (SaveFileAtomically and its
   kin): context is the report's text, a std::string. Returns 0, or -1
   with the reason in err. */
int writeReportText(int fd, void *context, char *err);

/* The HTML report of one import, the window's, beside the workbook it
   saved: "<workbook without .xlsx>.html", or the first free " (N)" after
   it (an existing file is never replaced), with context in its heading.
   Returns 0 with the path in path (PATH_SIZE bytes), or -1 with the reason
   in err (ERROR_TEXT_SIZE bytes). */
int saveHtmlBesideWorkbook(const ReportContext &context, const ImportFacts &facts, char *path, char *err);

/*
 * JUnit XML and JSON (report_docs.cpp).
 */

/* The version of the JSON report's format, its "formatVersion". A report
   of version 1 (before "worse", "relativePath" and "missingFiles") is
   still read as a baseline; one of another version is none. */
#define JSON_FORMAT_VERSION 2
#define JSON_OLDEST_FORMAT_VERSION 1

/* An 8-bit text as UTF-8 (TextAsUtf8) escaped for an XML attribute value:
   & < > " ' as entities, tab, line feed and carriage return as character
   references, the control characters that XML 1.0 cannot hold left out. */
std::string xmlText(const std::string &text);

/* An 8-bit text as UTF-8 (TextAsUtf8) in a JSON string, quotes included,
   escaped as RFC 8259 asks: quote, backslash and control characters. */
std::string jsonText(const std::string &text);

/* The failure body of a failing run: its count, the worst sample (time,
   level and limit or band) and the times of the first failing samples, at
   most FAIL_TIMES_KEPT, then "and N more"; times and levels rounded as
   roundTime and roundLevel do. */
std::string failureDetails(const RunFacts &run);

/* The JUnit XML document of imports, as the xUnit schema of Jenkins has
   it: one <testsuite> per result file, named after it, with the import's
   start, wall time and the host; one <testcase> per run named after its
   sheet, of the class "<file stem>.<parameter-file section>" ("unidentified"
   without one), the stems made unique across the files; FAIL gives a
   <failure> with failureDetails as its body, NoRq and "no limit" a
   <skipped>, a failed import one more testcase with an <error>. Compared
   with a baseline, a run fails as the gate of --strict=regressions does
   (a regression, a new failure, each missing run a testcase of its own),
   a known failure (FAIL in the baseline too) is <skipped>, and a worse,
   better or fixed run says so in <system-out>; an unpaired baseline file
   (ImportFacts.unpaired) is a testsuite of its missing runs. */
std::string junitReport(const ReportContext &context, const std::vector<ImportFacts> &imports);

/* The JSON document of imports: the program and version, when it was made,
   the options, the totals, then {"files": [...]}, each file with its
   workbook, its outcome, its totals and its runs' facts; times rounded to
   the sample interval's decimals and margins to 0.01 dB. The unpaired
   baseline files go into "missingFiles", after "files". */
std::string jsonReport(const ReportContext &context, const std::vector<ImportFacts> &imports);

#endif
