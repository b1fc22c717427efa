/*
 * The comparison with a baseline, the results of an earlier build of the
 * same suite: the identity by which a run is found again in another result
 * file, the runs of a baseline result file judged without a workbook, and
 * the change of each run against the run of its identity.
 *
 * A run's identity is its test (the row of the test table, or its name when
 * the name matches no test), the test conditions its record holds (L Rin,
 * L Sgen, Freq, hybrid model, level and delay, jitter buffer, packet size),
 * its channel(s) and destination, each without the blanks around it, and its
 * occurrence: the first, second ... run of the file with all of these equal,
 * in file order. Date, time, span and the samples are not part of it.
 */
#ifndef KOVAN_IMPORT_BASELINE_H
#define KOVAN_IMPORT_BASELINE_H

#include "state/state.h"

#include <string>
#include <unordered_map>
#include <vector>

/* The runs of one result file of a baseline. */
typedef struct BaselineFile {
    std::string name; /* as the status lines show it: the file as given */
    /* What files pair by: its path relative to the folder or file given,
       a file's name as given without its folders. */
    std::string relativePath;
    std::string path;                        /* the result file as judged; empty when read from a JSON report */
    std::vector<RunFacts> runs;              /* in the order of the file, their occurrences set */
    std::vector<std::vector<double>> levels; /* per run its levels (dB) when read from a result file; else empty */
    std::unordered_map<std::string, size_t> byIdentity; /* identityKey with occurrence -> index in runs */
} BaselineFile;

/* What one import keeps while it compares its runs with a baseline file. */
typedef struct BaselineMatch {
    std::unordered_map<std::string, int> seen; /* identityKey without occurrence -> runs so far */
    std::vector<char> matched;                 /* per baseline run: 1 once a run took it */
} BaselineMatch;

/* The parts of an identity besides the test and the occurrence, in this
   order, by the names the JSON report gives them: the eight conditions,
   "channel" and "destination". */
#define IDENTITY_PARTS 10
extern const char *const identityPartNames[IDENTITY_PARTS];

/* A field as a run's identity holds it: UTF-8, without the blanks around
   it and without the control characters that XML 1.0 cannot hold (C0 but
   tab, line feed and carriage return), so that the JUnit report's names
   and the JSON report's identities are the same texts. */
std::string identityText(const char *field);

/* The parts of run's identity (IDENTITY_PARTS texts) as identityText gives
   them. */
std::vector<std::string> identityParts(const RunFacts &run);

/* An identity as a key for comparing (not for showing): the test's index
   (0 to 26), or -1 and its name; its parts as identityParts gives them; and
   its occurrence, left out when 0. Each text goes in with its length before
   it, so that no field's content can make two identities' keys equal. */
std::string identityKeyOf(int testIndex, const std::string &testName, const std::vector<std::string> &parts,
                          int occurrence);

/* identityKeyOf for run, with its occurrence when withOccurrence is 1. */
std::string identityKey(const RunFacts &run, int withOccurrence);

/* The identity of run as a stable, readable text, as in "2Aa (L Rin -10,
   L Sgen -30, Freq 1004, Hybrid 1/-6.0/8) ch 1-2 to ECAN A #2": the test's
   text of the test table (its whole name when unknown), the conditions that
   are not empty, the channel(s) and destination, and the occurrence from the
   second on. In UTF-8. */
std::string identityName(const RunFacts &run);

/* The name of a CHANGE_* value: "regression", "fixed", "worse", "better",
   "same", "new", "missing"; "" for CHANGE_NONE. */
const char *changeName(int change);

/* What the comparison of two runs reads of each: the verdict (VERDICT_*)
   and the worst margin (dB) when there is one. */
typedef struct RunOutcome {
    int verdict;
    int hasMargin;
    double worstMargin;
} RunOutcome;

/* The outcome of run: its verdict and worst margin. */
RunOutcome runOutcome(const RunFacts &run);

/* The change (CHANGE_*) of a run from its baseline run, tolerance in dB:
   - regression: PASS to FAIL, or PASS or FAIL to no limit;
   - fixed: FAIL to PASS;
   - worse: the same verdict, PASS or FAIL, and the worst margin grown
     (nearer the limit, or further over it) by more than the tolerance;
   - better: the same, the margin shrunk by more than the tolerance;
   - same: anything else (NoRq on either side, no limit before).
   Margins compare to 0.01 dB. The one rule of a run's change, for a
   baseline and for each step of a history alike. */
int compareOutcomes(const RunOutcome &now, const RunOutcome &before, double tolerance);

/* compareOutcomes of two runs' outcomes. */
int compareRuns(const RunFacts &now, const RunFacts &before, double tolerance);

/* Whether a new run (CHANGE_NEW) is a new failure: it FAILs. */
int isNewFailure(const RunFacts &run);

/* The gates of --strict=regressions and --strict=worse. */
#define GATE_REGRESSIONS 1 /* a regression, a new failure or a missing run */
#define GATE_WORSE 2       /* those, and a run that got worse */

/* Whether run, a run of the import or a missing baseline run, fails gate
   (GATE_*). */
int failsGate(const RunFacts &run, int gate);

/* The rank of a run's change from the most severe: regression 0, new
   failure 1, missing 2, worse 3, fixed 4, better 5, same 6, new 7; 8
   without a baseline. */
int changeRank(const RunFacts &run);

/* The change as the reports show it: changeName, but "new failure" for a
   new run that FAILs. */
const char *changeLabel(const RunFacts &run);

/* Sets the occurrence of every run of file, in order, and indexes the runs
   by their identity. */
void indexBaselineFile(BaselineFile *file);

/* Gives run, the next run of an import, its occurrence in match, and when
   file is not null finds its baseline run there and sets run->baseline
   (CHANGE_NEW when there is none). Returns the index of the baseline run
   in file->runs, or -1. */
int matchBaselineRun(BaselineMatch *match, const BaselineFile *file, RunFacts *run, double tolerance);

/* The baseline runs of file that no run of the import took, in file order,
   each with the change CHANGE_MISSING. */
std::vector<RunFacts> missingBaselineRuns(const BaselineMatch &match, const BaselineFile &file);

/* The line of changes into text (size bytes), as in "Against the baseline:
   3 regressions, 1 new failure, 0 missing, 2 worse, 1 fixed". */
void baselineTotals(const std::vector<RunFacts> &runs, int missing, char *text, int size);

/* Reads and judges the result file at path as an import with settings
   would (its limits, band edges and verdicts), keeping its runs and levels
   in *file without writing anything: no workbook, no status line, no
   conversion; its noise tests start from settings.noise, as the import's
   do. Returns 0, or -1
   with the reason in err (ERROR_TEXT_SIZE bytes). */
int judgeBaselineFile(const char *path, const ImportSettings &settings, BaselineFile *file, char *err);

#endif
