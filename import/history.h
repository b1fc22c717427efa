/*
 * The trend of a suite across builds: what each run came to in the reports
 * of earlier builds (--history), found by the identity a baseline uses, and
 * what that history says: its verdicts and worst margins per build, whether
 * it is flaky (its verdict changed twice or more within the window), and
 * since which build it has had tonight's verdict without a break.
 *
 * The earlier builds' runs are kept compact, a small entry per identity,
 * so that thirty reports of a thousand runs cost a few megabytes; the
 * history of a run is filled in when its import has judged it.
 */
#ifndef KOVAN_IMPORT_HISTORY_H
#define KOVAN_IMPORT_HISTORY_H

#include "state/state.h"

#include <string>
#include <unordered_map>
#include <vector>

/* What one run came to in an earlier build. */
typedef struct HistoryEntry {
    signed char verdict;     /* VERDICT_* */
    unsigned char hasMargin; /* 1 when it had a worst margin */
    float worstMargin;       /* dB, rounded to 0.01 dB; set when hasMargin */
} HistoryEntry;

/* An earlier build's runs of one result file, by identityKey with the
   occurrence. */
typedef std::unordered_map<std::string, HistoryEntry> HistoryRuns;

/* A result file of tonight in the earlier builds. */
typedef struct HistoryFile {
    std::vector<HistoryRuns> builds; /* per earlier build, oldest first: its paired file's runs; empty for none */
    /* The builds' names, oldest first, tonight's last: one more than builds. Not owned. */
    const std::vector<std::string> *names = nullptr;
} HistoryFile;

/* The builds of a history: the earlier builds' reports, read and paired
   with the result files of this build, and this build. */
typedef struct History {
    std::vector<std::string> names;   /* the builds' names, oldest first, this build's last */
    std::vector<std::string> reports; /* the reports read, oldest first, as shown */
    /* Per earlier build, its runs by VERDICT_*: the trend chart's bars. */
    std::vector<std::vector<int>> verdicts;
    std::vector<HistoryFile> files; /* per result file of the run, in the order of the inputs */
    std::string newest;             /* the path of the newest report: the baseline when none is given */
} History;

/* What run came to, as an earlier build's entry. */
HistoryEntry historyEntry(const RunFacts &run);

/* Completes a history whose builds, verdicts and margins are set: counts
   the builds that held the run, its changes of verdict, flaky, and the
   unbroken run of builds with the last build's verdict (since and
   sinceCount); a build without the run breaks it. */
void settleHistory(RunHistory *history);

/* Fills run->history from file, the run's identity (with its occurrence,
   which must be set) found in each earlier build, and the run itself as
   tonight's, the last build. Leaves it empty when file has no names. */
void fillRunHistory(const HistoryFile &file, RunFacts *run);

/* Whether a run FAILs tonight and FAILed in the build before too, without
   a break: "failing since an earlier build". */
int failingSinceEarlier(const RunHistory &history);

/* The run's history in a few words, as the Summary's History column shows
   it: "flaky: 4 changes in 10", "FAIL since 4.2.1 (3 builds)", "PASS in
   10"; names are the builds' names, oldest first. "" without a history. */
std::string historyText(const RunHistory &history, const std::vector<std::string> &names);

/* The line of the history into text (size bytes), as in "History: 10
   builds, 2 flaky, 5 failing since an earlier build". */
void historyTotals(const std::vector<RunFacts> &runs, int builds, char *text, int size);

#endif
