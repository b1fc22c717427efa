/*
 * G.168 limit evaluation: which of the 27 tests a run is, the breakpoints of
 * its limit curve (from the parameter file or computed from the run's test
 * conditions), and the curve sampled at the run's sample times.
 */
#ifndef KOVAN_SPEC_H
#define KOVAN_SPEC_H

struct RunFacts; /* state/state.h */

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
extern const char *const iniHeaders[TEST_COUNT];
extern const char *const tagLabel[TAG_COUNT];

/* Reads the breakpoints of test `index` from g168spec.ini in the working
   directory into points. Returns 0, or -1 with the message in errorText. */
int getSpec(int index, double *points);

/* Computes the breakpoints of test `index` from the record's test conditions
   into points, the last at or after tEnd (s). Returns 0; an index outside
   0..26 writes nothing. Test 16 sets noiseReference. */
int calculateSpec(int index, double *points, double tEnd);

/* The test that resultRecord.testName names. Returns 0..26, or -1. */
int getTestName(void);

/* Whether test `index` is a band test: test 8 or a noise test. */
int isBandTest(int index);

/* Whether test `index` is one of the three noise tests, whose band lies
   around their limit. */
int isNoiseTest(int index);

/* Fills limit[0..n-1] with the run's limit at the sample times. Returns 0; 1
   when the test name matches no test or there are no samples; -1 when the
   parameter file failed; messages in errorText. */
int getSpec4Sheet(double *limit, int n, const double *times);

/* Where getSpec4Sheet takes the limit for a file of record layout `layout`
   from: LIMIT_PARAMETER_FILE or LIMIT_COMPUTED. */
int limitSource(int layout);

/* Judges one sample of test `index`: level against limit, both dB, a limit
   of 0.0 meaning no requirement. Returns VERDICT_NORQ, VERDICT_PASS or
   VERDICT_FAIL; for PASS and FAIL *margin gets the sample's margin, dB. */
int judgeSample(int index, double limit, double level, double *margin);

/* Adds a sample's verdict, margin (dB) and time (s) to the counts, the first
   FAIL and the worst margin of run. */
void countSample(RunFacts *run, int verdict, double margin, double time);

/* The verdict of a run from its limit source and counts: VERDICT_NO_LIMIT
   without a limit, else FAIL, PASS or, when no sample had a requirement, NoRq. */
int runVerdict(const RunFacts *run);

/* "PASS", "FAIL", "NoRq" or "no limit"; the texts of LIMIT_*: "computed",
   "parameter file" or "none". */
const char *verdictName(int verdict);
const char *limitSourceName(int source);

/* Samples the breakpoint curve `points` (15 pairs) at times[0..n-1] into
   limit[0..n-1]. */
void sampleCurve(const double *points, double *limit, int n, const double *times);

#endif
