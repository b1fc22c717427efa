/*
 * The HTML report's parts that show the trend across builds (--history):
 * the trend chart atop the page, a run's strip of verdicts and line of
 * worst margins, and the filters for flaky and failing-since runs. Only
 * the HTML report (report_html.cpp) uses them.
 */
#ifndef KOVAN_IMPORT_REPORT_HISTORY_H
#define KOVAN_IMPORT_REPORT_HISTORY_H

#include "import/import.h"
#include "reports/reports.h"

#include <string>
#include <vector>

/* The trend section: the line of the history's totals, a chart of one
   stacked bar per build (PASS, FAIL, NoRq, no limit from the bottom, this
   build last, each named under it), its legend, the counts as a table, and
   the place of the filters. "" without a history or with no builds in it. */
std::string htmlTrendSection(const ReportContext &context, const std::vector<ImportFacts> &imports);

/* A run's History cell: its words (historyText), its last verdicts as a
   strip of letters on their colours, and its worst margin per build as a
   small line over the limit at 0. */
std::string htmlHistoryCell(const RunFacts &run, const std::vector<std::string> &names);

/* The classes a run's row and figure carry for the filters: " flaky" and
   " since" (failing since an earlier build), each with its blank; "". */
std::string htmlHistoryClasses(const RunFacts &run);

/* The style of the parts above, and the script of the filters, which adds
   a check box for each to the trend section. */
std::string htmlHistoryStyle(void);
extern const char htmlHistoryScript[];

#endif
