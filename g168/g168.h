/*
 * G.168 limit evaluation: which of the 27 tests a run is, the breakpoints of
 * its limit curve (from the parameter file or computed from the run's test
 * conditions), and the curve sampled at the run's sample times.
 */
#ifndef KOVAN_G168_H
#define KOVAN_G168_H

#include "state/state.h" /* LimitLookup, RunFacts */

#include <string>

#define TEST_COUNT 27
#define TAG_COUNT 16 /* T0, L0 ... T7, L7 */
#define SPEC_FILE_NAME "g168spec.ini"

/* Rows of the test table that steps besides the curves single out. */
#define TEST_NON_DIVERGENCE 15 /* test 8 */
#define TEST_NOISE_1 16        /* Noise-Pt. 1; its L Sgen is the noise reference */
#define TEST_NOISE_2 17
#define TEST_NOISE_3 18
#define TEST_GSMFR_A 23 /* 13A; the older names of 13A and 13B hold "3a", "3b" */
#define TEST_GSMFR_B 24

/* The band tests are judged against a band rather than a ceiling: test 8
   against +-BAND_HALF_WIDTH dB whatever its limit, the three noise tests
   against their limit +-BAND_HALF_WIDTH dB. Their charts show both edges. */
#define BAND_HALF_WIDTH 2.0 /* dB */

extern const char *const TestNameHeader[TEST_COUNT];
extern const char *const OldNameHeader[TEST_COUNT];

/* A test's text of the table above as a label: its runs of blanks made one
   and a hyphen with nothing after it left out ("4  - " is "4", " 3A" is
   "3A"). testIndex is 0 to TEST_COUNT - 1. */
std::string testShortName(int testIndex);
extern const char *const iniHeaders[TEST_COUNT];
extern const char *const tagLabel[TAG_COUNT];

/* Reads the breakpoints of test `index` from g168spec.ini in folder (with
   or without its trailing slash; "" is the working directory) into points.
   Returns 0, or -1 with why in *lookup (the file missing or unreadable, no
   section, an incomplete one, and its message); items read before a
   failing one stay in points. */
int getSpec(const char *folder, int index, double *points, LimitLookup *lookup);

/* getSpec from the parameter file at path, its reasons naming the file as
   path has it. */
int getSpecFromFile(const char *path, int index, double *points, LimitLookup *lookup);

/* Records in *lookup that there is no limit, and why: outcome and the
   printf-style message, cut to the lookup's reason and without a final
   line break. The one way a lookup fails; nothing else is written. */
void setNoLimit(LimitLookup *lookup, LimitOutcome outcome, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Whether a run with this outcome should have had a limit and got none:
   the parameter file missing or unreadable, its section missing or
   incomplete. Runs of an unknown test, without samples or with limits not
   applied are not meant to have one. */
int isMissingLimit(LimitOutcome outcome);

/* The outcome's name for machines: "found", "not applied", "no samples",
   "unknown test", "parameter file missing", "parameter file unreadable",
   "no section", "incomplete section". */
const char *limitOutcomeName(LimitOutcome outcome);

/* Computes the breakpoints of test `index` from the test conditions of
   record into points, the last at or after tEnd (s). Returns 0; an index
   outside 0..26 writes nothing. *noiseReference (dBm0) is the L Sgen of the
   latest Noise-Pt. 1 run: tests 17 and 18 read it, test 16 sets it. */
int calculateSpec(const ResultRecord *record, int index, double *points, double tEnd, double *noiseReference);

/* The test that a record's test name names. Returns 0..26, or -1. */
int getTestName(const char *testName);

/* Whether test `index` is a band test: test 8 or a noise test. */
int isBandTest(int index);

/* Whether test `index` is one of the three noise tests, whose band lies
   around their limit. */
int isNoiseTest(int index);

/* Fills limit[0..n-1] with the limit of test `index` (getTestName's) at
   the sample times, n being lastRow, for a record of the given layout:
   read from the parameter file specFile, or g168spec.ini in specFolder
   when it is null, or computed from the record's conditions, with the
   noise reference *noiseReference as calculateSpec takes it. Returns 0
   with LIMIT_FOUND in *lookup; 1 when there are no samples or the test
   name matches no test; -1 when the parameter file gave none; why in
   *lookup. */
int getSpec4Sheet(const char *specFolder, const ResultRecord *record, int layout, int index, double *limit, int n,
                  const double *times, double *noiseReference, LimitLookup *lookup,
                  const char *specFile = nullptr);

/* The lines a run's chart draws with its level, per sample i < n, from its
   limit (dB, 0.0 = no requirement): into upper what column C shows, the
   limit, or for a noise test its upper edge (limit + BAND_HALF_WIDTH); into
   lower the band's lower edge: limit - BAND_HALF_WIDTH for a noise test,
   -BAND_HALF_WIDTH for test 8, 0.0 for other tests and for samples without
   a requirement. */
void bandEdges(int index, const double *limit, int n, double *upper, double *lower);

/* Where getSpec4Sheet takes the limit for a file of record layout `layout`
   from: LIMIT_PARAMETER_FILE or LIMIT_COMPUTED. */
int limitSource(int layout);

/* Judges one sample of test `index`: level against limit, both dB, a limit
   of 0.0 meaning no requirement. Returns VERDICT_NORQ, VERDICT_PASS or
   VERDICT_FAIL; for PASS and FAIL *margin gets the sample's margin, dB. */
int judgeSample(int index, double limit, double level, double *margin);

/* Adds a sample's verdict, margin (dB), time (s), level and limit (dB) to
   the counts, the first FAILs' times and the worst margin of run. */
void countSample(RunFacts *run, int verdict, double margin, double time, double level, double limit);

/* The verdict of a run from its limit source and counts: VERDICT_NO_LIMIT
   without a limit, else FAIL, PASS or, when no sample had a requirement, NoRq. */
int runVerdict(const RunFacts *run);

/* "PASS", "FAIL", "NoRq" or "no limit"; the texts of LIMIT_*: "computed",
   "parameter file" or "none". */
const char *verdictName(int verdict);
const char *limitSourceName(int source);

/* Levels and margins are shown to 0.01 dB. */
#define LEVEL_DECIMALS 2

/* value rounded to `decimals` places after the point: the double nearest
   that decimal number. Returns value itself when it is not finite. */
double roundDecimals(double value, int decimals);

/* How many decimals the sample interval deltaT (s) has as the file wrote
   it: the fewest, 0 to 9, that give it back exactly; 9 for 0 or a
   non-finite interval. */
int intervalDecimals(double deltaT);

/* A time (s) rounded to the decimals of the interval deltaT, and a level
   or margin (dB) rounded to LEVEL_DECIMALS, without binary noise. */
double roundTime(double seconds, double deltaT);
double roundLevel(double dB);

/* Samples the breakpoint curve `points` (15 pairs) at times[0..n-1] into
   limit[0..n-1]. */
void sampleCurve(const double *points, double *limit, int n, const double *times);

#endif
