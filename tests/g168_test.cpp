/*
 * G.168 limits: the computed breakpoints, the parameter file, the test
 * identification and the sampling of a curve at the sample times.
 */
#include "g168/g168.h"
#include "platform/files/texts.h"
#include "state/state.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Checks G.168 limits and verdicts against worked numbers, with importState.record as the input
// shared by most tests. The Curves tests fill the record's condition fields, have calculateSpec
// turn them into breakpoints, and pass either those or hand-made breakpoints to sampleCurve, which
// gives one limit per sample time. The ParameterFile tests write g168spec.ini and read it back
// through getSpec and getSpec4Sheet, while the Verdict and Rounding tests work on plain values
// alone. importState and noiseReference outlive a single test, so state has to be reset before a
// test relies on it.
static void setConditions(const char *lrin, const char *lsgen, const char *hl, const char *hd)
{
    CopyText(importState.record.lRin, FIELD_SIZE, lrin, -1);
    CopyText(importState.record.lSgen, FIELD_SIZE, lsgen, -1);
    CopyText(importState.record.hybridLevel, FIELD_SIZE, hl, -1);
    CopyText(importState.record.hybridDelay, FIELD_SIZE, hd, -1);
}

/* The noise reference the curves below are computed with and carry on,
   dBm0; -40 when a test starts. */
static double noiseReference = NOISE_REFERENCE_INITIAL;

/* The breakpoints of test `index` for the given conditions. */
static std::vector<double> curve(int index, const char *lrin, const char *lsgen = "-40", const char *hl = "-6",
                                 const char *hd = "5", double tEnd = 69.3)
{
    setConditions(lrin, lsgen, hl, hd);
    // NAN marks the entries calculateSpec leaves alone, so a caller can count the breakpoints
    // written. Entries come in pairs: 2k is the time of breakpoint k and 2k + 1 its level.
    std::vector<double> points(SPEC_POINT_COUNT, NAN);
    calculateSpec(&importState.record, index, points.data(), tEnd, &noiseReference);
    return points;
}

class Curves : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetProgramState();
        // noiseReference is static to these tests and out of reach of resetProgramState. Without
        // this line the -35 left by NoiseReferenceCarriesAcrossRuns would leak into a test run
        // after it in the same process.
        noiseReference = NOISE_REFERENCE_INITIAL;
    }
};

TEST_F(Curves, EveryTestHasItsNumberOfBreakpoints)
{
    const int counts[TEST_COUNT] = {5, 4, 6, 6, 4, 4, 4, 4, 2, 2, 6, 2, 6, 2,
                                    4, 4, 2, 2, 2, 8, 8, 4, 4, 5, 6, 6, 6};
    for (int i = 0; i < TEST_COUNT; i++) {
        std::vector<double> p = curve(i, "-20");
        int written = 0;
        // Stops at the first time still NAN; the bound comes first, so a completely filled array
        // is not read past its end.
        while (written < SPEC_BREAKPOINTS && !std::isnan(p[2 * written]))
            written++;
        EXPECT_EQ(written, counts[i]) << "test " << i;
        // The last breakpoint has to reach the last sample, here 69.3 s. A curve that ends sooner
        // would ramp away from its final level, as VerticalStepsSampleTimesAndAnEarlyEnd shows.
        EXPECT_GE(p[2 * (written - 1)], 69.3) << "test " << i << " ends before the last sample";
    }
    // 27 is one past the last index in the table above. Such an index must write nothing, so even
    // the first time stays NAN.
    std::vector<double> none = curve(27, "-20");
    EXPECT_TRUE(std::isnan(none[0]));
}

TEST_F(Curves, LevelsOfTheWorkedExamples)
{
    // The expected levels are relative to Lrin: HL -6.9 gives -19 at Lrin 0, and -19 + 20 = 1 at
    // Lrin -20. The F rows also show HL cut to a whole number and held at -24 or above: -6.9
    // counts as -6, so -13 - 6 = -19, and -30 gives the same -37 as -24.
    struct {
        const char *name;
        int index;
        const char *lrin, *lsgen, *hl;
        // An odd entry is a level: 1 belongs to the first breakpoint, 5 to the third, 9 to the
        // fifth and 15 to the eighth.
        int point; /* entry of specPoints */
        double level;
    } cases[] = {
        {"A, Lrin -10", 1, "-10", "-40", "-6", 5, -55},
        {"A, Lrin -10.5", 1, "-10.5", "-40", "-6", 5, -54.5},
        {"A, Lrin -20", 1, "-20", "-40", "-6", 5, -45},
        {"B0", 2, "-20", "-40", "-6", 9, -80.0 / 3},
        {"B10", 8, "-20", "-40", "-6", 1, -50.0 / 3},
        {"B3", 9, "-20", "-40", "-6", 1, -71.0 / 3},
        {"B-10", 13, "-20", "-40", "-6", 1, -110.0 / 3},
        {"B5'", 25, "-20", "-40", "-6", 9, -65.0 / 3},
        {"C, Lrin -15", 4, "-15", "-40", "-6", 5, -15},
        {"C, Lrin -10", 4, "-10", "-40", "-6", 5, -20},
        {"D, Lsgen -30", 5, "-10", "-30", "-6", 5, -20},
        {"D, Lsgen -55", 5, "-10", "-55", "-6", 5, -36.4},
        {"D, Lsgen -40", 5, "-10", "-40", "-6", 5, -25},
        {"E, Lrin -20", 6, "-20", "-40", "-6", 5, -9},
        {"E, Lrin -10", 6, "-10", "-40", "-6", 5, -14},
        {"E, Lrin 0", 6, "0", "-40", "-6", 5, -17},
        {"F, HL -6.9", 19, "0", "-40", "-6.9", 1, -19},
        {"F, HL -24", 19, "0", "-40", "-24", 1, -37},
        {"F, HL -30", 21, "0", "-40", "-30", 1, -37},
        {"F, HL 0", 21, "0", "-40", "0", 1, -13},
        {"F, no number", 21, "0", "-40", "n/a", 1, -13},
        {"F relative to Lrin", 19, "-20", "-40", "-6.9", 1, 1},
        {"fax caller, last level w/o NLP", 20, "-20", "-40", "-6", 15, -4},
        {"fax called, last level w/NLP", 21, "-20", "-40", "-6", 7, -17},
        {"3A", 7, "-20", "-40", "-6", 5, -15},
        {"7", 14, "-20", "-40", "-6", 5, 0.83 * -20 - 30 + 20},
        {"8", 15, "-20", "-40", "-6", 5, 2},
        {"3C first", 10, "-20", "-35", "-6", 1, -15},
        {"3C last", 10, "-20", "-35", "-6", 11, -9},
        {"label before the number", 1, "Lrin=-20dBm0", "-40", "-6", 5, -45},
        {"no number in L Rin", 1, "none", "-40", "-6", 5, -55},
    };
    // curve rewrites all four condition fields for each row, with the hybrid delay at its default
    // of 5, so no row inherits conditions from the row before.
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(curve(c.index, c.lrin, c.lsgen, c.hl)[c.point], c.level) << c.name;
}

TEST_F(Curves, TimesOfTheBreakpoints)
{
    std::vector<double> p = curve(0, "-20", "-40", "-6", "5", 69.3);
    // The delay of 5 is in milliseconds: set against T1 = 0.05 and T2 = 1.0 in tenItems, it moves
    // the times to 0.055 and 1.005. The drop in level is a ramp 0.001 s long, which keeps the
    // times rising.
    const double expected2Aa[] = {0, 0.055, 1.005, 1.005 + 0.001, 69.3};
    for (int k = 0; k < 5; k++)
        EXPECT_DOUBLE_EQ(p[2 * k], expected2Aa[k]) << k;
    // The end time of 5.0 lies before this curve's own step at 10.005. The last breakpoint then
    // lands 0.001 s after the step instead of going back to 5.0, so the times stay in order.
    p = curve(2, "-20", "-40", "-6", "5", 5.0);
    EXPECT_DOUBLE_EQ(p[6], 10.005);
    EXPECT_DOUBLE_EQ(p[8], 10.005);
    EXPECT_DOUBLE_EQ(p[10], 10.005 + 0.001);
    // The same rule at the very start: an end time of 0.0 still gives a second breakpoint at
    // 0.001, later than 0.0.
    p = curve(8, "-20", "-40", "-6", "5", 0.0);
    EXPECT_DOUBLE_EQ(p[2], 0.001);
    p = curve(19, "-20", "-40", "-6", "20", 69.3);
    const double fax[] = {0, 0.17, 0.171, 3.395, 3.396, 4.695, 4.696, 69.3};
    // These times are sums of decimal fractions that binary cannot hold exactly, so a small
    // absolute tolerance is used here in place of a comparison within a few units of the last
    // place.
    for (int k = 0; k < 8; k++)
        EXPECT_NEAR(p[2 * k], fax[k], 1e-12) << k;
}

// The order of the calls is the point of this test. Index 17 first gives 10 below the initial
// reference, -40 - 10 = -50. Index 16 then stores its Lsgen of -35 as the new reference. After
// that 17 gives -45 and 18 gives -35, both ignoring the Lsgen of -99 and leaving the reference as
// it was. The + 20 and + 10 make each level relative to Lrin.
TEST_F(Curves, NoiseReferenceCarriesAcrossRuns)
{
    EXPECT_DOUBLE_EQ(curve(17, "-20")[1], -50 + 20);
    EXPECT_DOUBLE_EQ(curve(16, "-20", "-35")[1], -35 + 20);
    EXPECT_DOUBLE_EQ(noiseReference, -35);
    EXPECT_DOUBLE_EQ(curve(17, "-20", "-99")[1], -45 + 20);
    EXPECT_DOUBLE_EQ(curve(18, "-10", "-99")[1], -35 + 10);
    EXPECT_DOUBLE_EQ(noiseReference, -35);
}

/* Sample times deltaT * (i + 1), i < n. */
static std::vector<double> sampleTimes(double deltaT, int n)
{
    std::vector<double> t(n);
    for (int i = 0; i < n; i++)
        t[i] = deltaT * (i + 1);
    return t;
}

// Breakpoints may hold at most SPEC_POINT_COUNT entries, since the copy has no bound of its own. A
// shorter list is padded with zeros, which sampleCurve meets as breakpoints at time 0 and level 0;
// this is what makes a curve that runs out ramp to 0.
static std::vector<double> sampled(const std::vector<double> &breakpoints, int n, double deltaT = 0.1)
{
    std::vector<double> points(SPEC_POINT_COUNT, 0.0); /* exactly 30: reading past it is a fault */
    for (size_t i = 0; i < breakpoints.size(); i++)
        points[i] = breakpoints[i];
    std::vector<double> times = sampleTimes(deltaT, n);
    // 999.0 is no limit used here, so a sample that sampleCurve leaves unwritten can be
    // recognised.
    std::vector<double> limit(n, 999.0);
    sampleCurve(points.data(), limit.data(), n, times.data());
    return limit;
}

TEST_F(Curves, Sampling2AaRampsThenStepsInOneInterval)
{
    int n = 693;
    // The end time is computed as 0.1 * n, the same product as the last entry of sampleTimes, so
    // the two are equal to the last bit.
    std::vector<double> limit = sampled(curve(0, "-20", "-40", "-6", "5", 0.1 * n), n);
    EXPECT_EQ(limit[0], -6);
    EXPECT_EQ(limit[1], -6);
    // The ramp from -6 to -20 is spread evenly over samples 1 to 9, so each of the 8 intervals
    // falls by 14 / 8 = 1.75; sample 2 is at -7.75 and sample 8 at -18.25.
    for (int j = 2; j <= 8; j++)
        EXPECT_NEAR(limit[j], -6 - 1.75 * (j - 1), 1e-9) << j;
    // Sample 9, at 1.0 s, would end the ramp at -20, but the step at 1.005 s overwrites it with
    // -45. ASSERT stops at the first mismatch instead of reporting hundreds of samples.
    for (int j = 9; j < n; j++)
        ASSERT_EQ(limit[j], -45) << j;
}

TEST_F(Curves, VerticalStepsSampleTimesAndAnEarlyEnd)
{
    /* Steps from -10 to -30 at 0.55 s, held to 2.0 s (exactly sample 19's
       time), then the curve runs out and ramps to 0 at the last sample. */
    std::vector<double> limit = sampled({0, -10, 0.55, -10, 0.55, -30, 2.0, -30}, 30);
    for (int j = 0; j <= 3; j++)
        EXPECT_EQ(limit[j], -10) << j;
    // The step at 0.55 s falls between samples 4 (0.5 s) and 5 (0.6 s). It takes effect on the
    // earlier one, so sample 4 already holds the lower level.
    for (int j = 4; j <= 19; j++)
        EXPECT_EQ(limit[j], -30) << j;
    // The next breakpoint is zero padding, whose time 0 lies before 2.0 s, so its segment runs to
    // the last sample: from -30 at sample 19 to 0 at sample 29, which is 3.0 per sample.
    for (int j = 20; j < 30; j++)
        EXPECT_NEAR(limit[j], -30 + 3.0 * (j - 19), 1e-9) << j;
}

TEST_F(Curves, TimesOutOfOrderRunTheSegmentToTheEnd)
{
    std::vector<double> limit = sampled({0, -10, 1.0, -10, 0.5, -20, 3.0, -40}, 21);
    for (int j = 0; j <= 9; j++)
        EXPECT_EQ(limit[j], -10) << j;
    // The third breakpoint goes back from 1.0 s to 0.5 s, so its segment covers all that is left:
    // 10 dB over the 11 intervals from sample 9 to sample 20. Sample 15 is 6 of them along. The
    // fourth breakpoint, at -40, has no sample left to act on.
    EXPECT_NEAR(limit[15], -10 - 10.0 * 6 / 11, 1e-9);
    EXPECT_EQ(limit[20], -20);
}

TEST_F(Curves, AtMostFifteenBreakpointsAreRead)
{
    std::vector<double> bp;
    for (int k = 0; k < SPEC_BREAKPOINTS; k++) {
        bp.push_back(0.0);
        bp.push_back(-k);
    }
    // All breakpoints sit at time 0, before the first sample time, yet each takes a sample of its
    // own, so sample j shows level -j. The array is full and leaves no zero padding, which is why
    // the last level, -14, is held to the end instead of ramping to 0.
    std::vector<double> limit = sampled(bp, 30);
    for (int j = 1; j <= 14; j++)
        EXPECT_EQ(limit[j], -j) << j;
    for (int j = 15; j < 30; j++)
        EXPECT_EQ(limit[j], -14) << j;
}

TEST_F(Curves, ShortRunsWriteOnlyTheFirstSample)
{
    for (int n : {1, 2}) {
        std::vector<double> limit = sampled({0, -7, 5, -7}, n);
        EXPECT_EQ(limit[0], -7);
        // With n = 1 the vector has no second entry to read. With n = 2 the untouched 999.0 shows
        // that two samples are too few for sampleCurve to go beyond the first.
        if (n == 2) {
            EXPECT_EQ(limit[1], 999.0);
        }
    }
}

TEST_F(Curves, ARunShorterThanItsCurveNeverReachesTheFinalLevel)
{
    int n = 50;
    // The run ends at 5.0 s while the curve steps to its final level of -80/3 only at 10.005 s, so
    // the samples stay on the plateau of -20.
    std::vector<double> limit = sampled(curve(2, "-20", "-40", "-6", "5", 0.1 * n), n);
    EXPECT_EQ(limit[n - 1], -20);
    EXPECT_EQ(limit[20], -20);
}

TEST(TestName, IdentificationTable)
{
    // A label may stand anywhere in the name, and its letters match in either case: 13A and 13a
    // both give 23. A longer label is not taken for the shorter one inside it, so 13a is not 3a
    // (7). Position does not decide between two labels: "3C then 2Ba" gives 2. The noise label
    // does depend on case, so "noise-pt. 1" is unknown and gives -1.
    struct {
        const char *name;
        int index;
    } cases[] = {
        {"G.168(2007) 2Aa - Convergence w/NLP", 0},
        {"before 2Ab after", 1},
        {"G.168 Fax: Called Side w/o NLP", 22},
        {"10b  - Fax: Called Side w/NLP", 21},
        {"G.168(2007) 13A  - GSMFR", 23},
        {"G.168(2004) 13a  - GSMFR", 23},
        {"G.168(2004) 13b  - GSMFR", 24},
        {"G.168(2004) 3a - Double Talk", 7},
        {"G.168(2007) 3Bb - Double Talk", 9},
        {"noise-pt. 1", -1},
        {"Xylo2a", 0},
        {"3C then 2Ba", 2},
        {"G.168(2007) 15B  - Tandem", 26},
        {"G.168(2007) 8  - Non-divergence", 15},
        {"", -1},
    };
    for (const auto &c : cases) {
        CopyText(importState.record.testName, FIELD_SIZE, c.name, -1);
        EXPECT_EQ(getTestName(importState.record.testName), c.index) << c.name;
    }
}

class ParameterFile : public ::testing::Test {
protected:
    // The tests write g168spec.ini by its bare name but look it up under dir.path(), so they rely
    // on this directory also being the working directory.
    ScratchDir dir;
    std::vector<double> points = std::vector<double>(SPEC_POINT_COUNT, 0.0);
    void SetUp() override { resetProgramState(); }
};

// PARAMS: counts single values, not breakpoints, so 10 means five T and L pairs. T2 and T3 are
// equal, which makes a vertical step. The final -55 differs from the -45 computed for Lrin -20, so
// a test can tell which source a limit came from.
static const char *const tenItems =
    "PARAMS: = 10\nT0 = 0\nL0 = -6\nT1 = 0.05\nL1 = -6\nT2 = 1.0\nL2 = -20\nT3 = 1.0\nL3 = -55\nT4 = 100\nL4 = -55\n";

TEST_F(ParameterFile, MessagesAndWhatIsRead)
{
    struct {
        const char *name;
        std::string file;
        int index;
        int result;
        const char *message;
        // Values are read in the order T0, L0, T1, L1 and so on, and those read before a failure
        // stay in the array. A bad L2, for example, leaves five entries filled.
        int itemsRead;
        LimitOutcome outcome = LIMIT_FOUND; /* kept with the run when it fails */
    } cases[] = {
        {"whole section", std::string("[Aa2]\n") + tenItems, 0, 0, "", 10},
        {"small letters and blanks", std::string("[ aa2 ]\n") + "params: = 2\nt0 = 0.5\nl0 = -7\n", 0, 0, "", 2},
        {"no PARAMS:", "[Aa2]\nT0 = 0\n", 0, -1, "Error! Aa2 spec not found\n", 0, NO_LIMIT_INCOMPLETE_SECTION},
        {"PARAMS: not whole", "[Aa2]\nPARAMS: = 4.5\n", 0, -1, "Error! Aa2 spec not found\n", 0,
         NO_LIMIT_INCOMPLETE_SECTION},
        {"PARAMS: above 16", "[Aa2]\nPARAMS: = 17\n", 0, -1, "Error! Aa2 spec not found\n", 0,
         NO_LIMIT_INCOMPLETE_SECTION},
        {"empty section", "[Aa2]\n[Ba3]\n", 0, -1, "Error! Aa2 spec not found\n", 0, NO_LIMIT_INCOMPLETE_SECTION},
        {"missing section", "[Aa2]\nPARAMS: = 0\n", 8, -1, "Error! Ba3 spec not found\n", 0, NO_LIMIT_NO_SECTION},
        {"missing T4", "[Aa2]\nPARAMS: = 10\nT0 = 0\nL0 = -6\nT1 = 1\nL1 = -6\nT2 = 2\nL2 = -7\nT3 = 3\nL3 = -8\n",
         0, -1, "Error! Aa2, T4 not found\n", 8, NO_LIMIT_INCOMPLETE_SECTION},
        {"missing T5 of the fax test",
         "[A10]\nPARAMS: = 12\nT0=0\nL0=1\nT1=1\nL1=1\nT2=2\nL2=1\nT3=3\nL3=1\nT4=4\nL4=1\n", 19, -1,
         "Error! A10, T5 not found\n", 10, NO_LIMIT_INCOMPLETE_SECTION},
        {"a unit after the level", "[Aa2]\nPARAMS: = 6\nT0 = 0\nL0 = -6\nT1 = 1\nL1 = -6\nT2 = 2\nL2 = -20 dB\n",
         0, -1, "Error! Aa2, L2 not found\n", 5, NO_LIMIT_INCOMPLETE_SECTION},
        {"fewer than present", std::string("[Aa2]\n") + tenItems + "\n[Aa2]\n", 0, 0, "", 10},
        {"count of four",
         std::string("[Aa2]\n") + "PARAMS: = 4\nT0 = 0\nL0 = -6\nT1 = 0.05\nL1 = -6\nT2 = 1.0\nL2 = -20\n", 0, 0,
         "", 4},
        {"count of zero", "[Aa2]\nPARAMS: = 0\nT0 = 5\n", 0, 0, "", 0},
        {"byte-order mark before the first section", std::string("\xEF\xBB\xBF[Aa2]\n") + tenItems, 0, 0, "", 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("g168spec.ini", c.file);
        // getSpec leaves the entries it does not read as they are, so values from the row before
        // would spoil the check for zeros below.
        std::fill(points.begin(), points.end(), 0.0);
        importState.error[0] = '\0';
        LimitLookup lookup = {};
        EXPECT_EQ(getSpec(dir.path().c_str(), c.index, points.data(), &lookup), c.result);
        /* Why is the lookup's alone: the import's error slot is not touched. */
        EXPECT_STREQ(importState.error, "");
        // A section that is absent and one without a usable PARAMS: give the same kind of message;
        // only the outcome tells them apart.
        EXPECT_EQ(lookup.outcome, c.outcome);
        std::string reason = c.message;
        // The table's messages end in a line break that the lookup's reason does not have.
        if (!reason.empty() && reason.back() == '\n')
            reason.pop_back();
        EXPECT_EQ(std::string(lookup.reason), c.result == 0 ? "" : reason);
        for (int j = 0; j < SPEC_POINT_COUNT; j++)
            if (j >= c.itemsRead) {
                EXPECT_EQ(points[j], 0.0) << j;
            }
        // Entry 1 is L0, which is not zero in any of these files, so it proves that values were
        // stored. T0 would not do, being 0 in most of them.
        if (c.itemsRead > 1) {
            EXPECT_NE(points[1], 0.0);
        }
    }
}

TEST_F(ParameterFile, FileProblems)
{
    /* Anything but a regular file of sane size counts as missing: a FIFO
       or a link to /dev/zero would make the import wait for ever. */
    auto missing = [&](const char *what) {
        SCOPED_TRACE(what);
        int outcome = withinSeconds(5, [&] {
            importState.error[0] = '\0';
            LimitLookup lookup = {};
            int rc = getSpec(dir.path().c_str(), 0, points.data(), &lookup);
            return rc == -1 && importState.error[0] == '\0' && lookup.outcome == NO_LIMIT_FILE_MISSING &&
                           std::string(lookup.reason) == "g168spec.ini file not found"
                       ? 0
                       : 1;
        });
        EXPECT_EQ(outcome, 0);
        // unlink does not remove a directory and rmdir removes nothing else, so calling both frees
        // the name whatever kind of entry it was. Their failures are expected and ignored. For the
        // link, only the link itself goes.
        unlink("g168spec.ini");
        rmdir("g168spec.ini");
    };
    missing("no file");
    mkfifo("g168spec.ini", 0644);
    missing("a FIFO");
    ASSERT_EQ(symlink("/dev/zero", "g168spec.ini"), 0);
    missing("a link to /dev/zero");
    mkdir("g168spec.ini", 0755);
    missing("a directory");
    // The section at the front is valid and complete, so only the size can make the lookup fail: 1
    // << 20 line breaks plus the section is just over 1 MiB.
    writeFile("g168spec.ini", std::string("[Aa2]\n") + tenItems + std::string(1 << 20, '\n'));
    missing("a file above 1 MiB");

    writeFile("g168spec.ini", std::string("[Aa2]\n") + tenItems);
    chmod("g168spec.ini", 0);
    // Other users must be able to enter the directory, so that the error reported comes from the
    // file's mode and not from the directory's.
    chmod(dir.path().c_str(), 0755);
    // Root may read a file whatever its mode, so the check would fail under a privileged user.
    // Error 13 is EACCES on Linux.
    EXPECT_EQ(withoutPrivileges([&] {
                  LimitLookup lookup = {};
                  return getSpec(dir.path().c_str(), 0, points.data(), &lookup) == -1 &&
                                 lookup.outcome == NO_LIMIT_FILE_UNREADABLE &&
                                 std::string(lookup.reason) == "g168spec.ini file error 13 (Permission denied)"
                             ? 0
                             : 1;
              }),
              0);
}

TEST_F(ParameterFile, SelectionPicksTheSourceByLayout)
{
    writeFile("g168spec.ini", std::string("[Aa2]\n") + tenItems);
    std::vector<double> times = sampleTimes(0.1, 694);
    // 7.0 marks limits that were never written; the failing lookups below must leave it in place.
    std::vector<double> limit(694, 7.0);
    LimitLookup lookup = {};

    CopyText(importState.record.testName, FIELD_SIZE, "G.168 nothing known", -1);
    // The results seen in this test are 0 for a limit found, 1 when no limit can apply (unknown
    // test, too few samples) and -1 when the parameter file has no answer.
    EXPECT_EQ(getSpec4Sheet(dir.path().c_str(), &importState.record, importState.layout,
                            getTestName(importState.record.testName), limit.data(), 694, times.data(),
                            &noiseReference, &lookup),
              1);
    EXPECT_EQ(lookup.outcome, NO_LIMIT_UNKNOWN_TEST);
    EXPECT_STREQ(lookup.reason, "Test Spec name not found");
    EXPECT_EQ(limit[0], 7.0);

    CopyText(importState.record.testName, FIELD_SIZE, "G.168(2007) 2Aa - x", -1);
    importState.layout = 1;
    EXPECT_EQ(getSpec4Sheet(dir.path().c_str(), &importState.record, importState.layout,
                            getTestName(importState.record.testName), limit.data(), 694, times.data(),
                            &noiseReference, &lookup),
              0);
    EXPECT_EQ(lookup.outcome, LIMIT_FOUND);
    EXPECT_STREQ(lookup.reason, "");
    EXPECT_EQ(limit[0], -6);
    EXPECT_EQ(limit[692], -55);

    importState.layout = 2;
    // Layout 2 computes the curve from these conditions and ignores the file, which is still there
    // with its -55. Lrin -20 gives the -45 expected below.
    setConditions("-20", "-40", "-6", "5");
    EXPECT_EQ(getSpec4Sheet(dir.path().c_str(), &importState.record, importState.layout,
                            getTestName(importState.record.testName), limit.data(), 694, times.data(),
                            &noiseReference, &lookup),
              0);
    EXPECT_EQ(limit[692], -45);

    importState.layout = 0;
    CopyText(importState.record.testName, FIELD_SIZE, "G.168(2007) 2Ab - x", -1);
    // The earlier calls filled this vector, so the marker has to be put back before the check that
    // a failed lookup writes nothing.
    limit.assign(694, 7.0);
    EXPECT_EQ(getSpec4Sheet(dir.path().c_str(), &importState.record, importState.layout,
                            getTestName(importState.record.testName), limit.data(), 694, times.data(),
                            &noiseReference, &lookup),
              -1);
    EXPECT_EQ(lookup.outcome, NO_LIMIT_NO_SECTION);
    EXPECT_STREQ(lookup.reason, "Error! Ab2 spec not found");
    EXPECT_EQ(limit[0], 7.0);
    // The [Ab2] section is still absent, yet the result is now 1: a run of one sample is reported
    // as having no samples before the file's contents matter.
    EXPECT_EQ(getSpec4Sheet(dir.path().c_str(), &importState.record, importState.layout,
                            getTestName(importState.record.testName), limit.data(), 1, times.data(),
                            &noiseReference, &lookup),
              1);
    EXPECT_EQ(lookup.outcome, NO_LIMIT_NO_SAMPLES);
    EXPECT_STREQ(lookup.reason, "the run has no samples");
}

/* Each rule at its edges. Levels and limits are sums of halves, so every
   margin is exact. */
TEST(Verdict, SampleRulesAndMargins)
{
    // A margin is the distance past the limit, negative inside it. A general level must be
    // strictly below its limit. Noise has to stay within 2 dB of its limit, edges included: -38.5
    // against -40 gives 1.5 - 2 = -0.5. Test 8 has the same width around 0 dB, so -4 gives 4 - 2 =
    // 2 whatever its limit is. A limit of 0.0 means no requirement.
    struct {
        const char *name;
        int index;
        double limit, level;
        int verdict;
        double margin;
    } cases[] = {
        {"general, below the limit", 0, -20.0, -20.5, VERDICT_PASS, -0.5},
        {"general, on the limit fails", 0, -20.0, -20.0, VERDICT_FAIL, 0.0},
        {"general, above the limit", 0, -20.0, -18.5, VERDICT_FAIL, 1.5},
        {"general, another test", 26, -10.0, -30.0, VERDICT_PASS, -20.0},
        {"general, no requirement", 0, 0.0, 5.0, VERDICT_NORQ, 99.0},
        {"noise, on the limit", 16, -40.0, -40.0, VERDICT_PASS, -2.0},
        {"noise, inside nearer the top", 17, -40.0, -38.5, VERDICT_PASS, -0.5},
        {"noise, on the upper edge", 16, -40.0, -38.0, VERDICT_PASS, 0.0},
        {"noise, above the upper edge", 18, -40.0, -37.5, VERDICT_FAIL, 0.5},
        {"noise, on the lower edge", 16, -40.0, -42.0, VERDICT_PASS, 0.0},
        {"noise, below the lower edge", 17, -40.0, -43.5, VERDICT_FAIL, 1.5},
        {"noise, no requirement", 16, 0.0, 0.0, VERDICT_NORQ, 99.0},
        {"test 8, at 0 dB", 15, -5.0, 0.0, VERDICT_PASS, -2.0},
        {"test 8, on +2 dB", 15, -5.0, 2.0, VERDICT_PASS, 0.0},
        {"test 8, beyond +2 dB", 15, -5.0, 2.5, VERDICT_FAIL, 0.5},
        {"test 8, on -2 dB", 15, 30.0, -2.0, VERDICT_PASS, 0.0},
        {"test 8, beyond -2 dB", 15, 30.0, -3.0, VERDICT_FAIL, 1.0},
        {"test 8, its limit is not its band", 15, -5.0, -4.0, VERDICT_FAIL, 2.0},
        {"test 8, no requirement", 15, 0.0, 0.0, VERDICT_NORQ, 99.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A sample without a requirement must leave the margin alone, which is why those rows
        // expect this 99.0 back.
        double margin = 99.0;
        EXPECT_EQ(judgeSample(c.index, c.limit, c.level, &margin), c.verdict);
        EXPECT_EQ(margin, c.margin);
    }
}

/* A run as its samples' (limit, level) pairs, judged and counted as the
   driver does, at times 0.1 s apart. */
static RunFacts judgeRun(int index, int source, const std::vector<std::pair<double, double>> &samples)
{
    RunFacts run = {};
    run.limitSource = source;
    for (size_t i = 0; i < samples.size(); i++) {
        double margin = 0.0;
        int verdict = judgeSample(index, samples[i].first, samples[i].second, &margin);
        countSample(&run, verdict, margin, 0.1 * (double)(i + 1), samples[i].second, samples[i].first);
    }
    // The verdict is derived from the finished counts and the source, so it comes after the last
    // countSample. A source of LIMIT_NONE overrides the counts, though they are still kept.
    run.verdict = runVerdict(&run);
    return run;
}

TEST(Verdict, RunVerdictCountsAndWorstMargin)
{
    // The worst margin is the largest one, and a later equal margin does not replace it. In the
    // third row the margins are 0.5, 2.0, none and 2.0, so the first FAIL is at 0.1 s and the
    // worst margin stays at 0.2 s.
    struct {
        const char *name;
        int index, source;
        std::vector<std::pair<double, double>> samples;
        int verdict, pass, fail, noRq;
        double firstFail; /* -1: no FAIL */
        double worst;     /* NAN: no margin */
        double worstAt;
    } cases[] = {
        /* clang-format off */
        {"all PASS: the closest to the limit is the worst", 0, LIMIT_COMPUTED,
         {{-20, -30}, {-20, -20.5}, {-20, -25}}, VERDICT_PASS, 3, 0, 0, -1, -0.5, 0.2},
        {"one FAIL on the limit makes the run FAIL", 0, LIMIT_COMPUTED,
         {{-20, -30}, {-20, -20}, {-20, -25}}, VERDICT_FAIL, 2, 1, 0, 0.2, 0.0, 0.2},
        {"first FAIL and worst margin apart; equal worst keeps the first", 0, LIMIT_PARAMETER_FILE,
         {{-20, -19.5}, {-20, -18}, {0, 50}, {-20, -18}}, VERDICT_FAIL, 0, 3, 1, 0.1, 2.0, 0.2},
        {"NoRq samples count for nothing", 16, LIMIT_COMPUTED,
         {{0, 10}, {-40, -41}, {0, -90}}, VERDICT_PASS, 1, 0, 2, -1, -1.0, 0.2},
        {"only NoRq: NoRq, no margin", 0, LIMIT_PARAMETER_FILE,
         {{0, -5}, {0, 5}}, VERDICT_NORQ, 0, 0, 2, -1, NAN, 0},
        {"a limit without samples is NoRq", 0, LIMIT_COMPUTED,
         {}, VERDICT_NORQ, 0, 0, 0, -1, NAN, 0},
        {"no limit, whatever the samples say", 0, LIMIT_NONE,
         {{-20, -19}}, VERDICT_NO_LIMIT, 0, 1, 0, 0.1, 1.0, 0.1},
        {"test 8 on both edges passes", 15, LIMIT_COMPUTED,
         {{-5, 2}, {-5, -2}}, VERDICT_PASS, 2, 0, 0, -1, 0.0, 0.1},
        /* clang-format on */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunFacts run = judgeRun(c.index, c.source, c.samples);
        EXPECT_EQ(run.verdict, c.verdict);
        EXPECT_EQ(run.passCount, c.pass);
        EXPECT_EQ(run.failCount, c.fail);
        EXPECT_EQ(run.noRqCount, c.noRq);
        // The time of the first FAIL is compared only if there was one; -1 is the table's own
        // mark, not a value expected in the run.
        if (c.firstFail >= 0) {
            EXPECT_DOUBLE_EQ(run.firstFailTime, c.firstFail);
        }
        EXPECT_EQ(run.hasMargin, !std::isnan(c.worst));
        if (!std::isnan(c.worst)) {
            EXPECT_EQ(run.worstMargin, c.worst);
            EXPECT_DOUBLE_EQ(run.worstMarginTime, c.worstAt);
        }
    }
}

TEST(Verdict, NamesAndSources)
{
    EXPECT_STREQ(verdictName(VERDICT_PASS), "PASS");
    EXPECT_STREQ(verdictName(VERDICT_FAIL), "FAIL");
    EXPECT_STREQ(verdictName(VERDICT_NORQ), "NoRq");
    EXPECT_STREQ(verdictName(VERDICT_NO_LIMIT), "no limit");
    EXPECT_STREQ(limitSourceName(LIMIT_COMPUTED), "computed");
    EXPECT_STREQ(limitSourceName(LIMIT_PARAMETER_FILE), "parameter file");
    EXPECT_STREQ(limitSourceName(LIMIT_NONE), "none");
    for (int layout : {LAYOUT_PLAIN, LAYOUT_DESTINATION})
        EXPECT_EQ(limitSource(layout), LIMIT_PARAMETER_FILE) << layout;
    for (int layout : {LAYOUT_CONDITIONS, LAYOUT_JITTER})
        EXPECT_EQ(limitSource(layout), LIMIT_COMPUTED) << layout;
}

/* What the chart draws besides the level: column C the limit, or a noise
   test's upper edge; D the lower edge of a band test; no requirement
   (0.0) gives 0.0 in both. */
TEST(Verdict, BandEdgesPerTest)
{
    struct {
        const char *name;
        int index;
        double limit, upper, lower;
    } cases[] = {
        {"general test", 0, -20.0, -20.0, 0.0},
        {"test 8", TEST_NON_DIVERGENCE, -5.0, -5.0, -BAND_HALF_WIDTH},
        {"Noise-Pt. 1", TEST_NOISE_1, -40.0, -38.0, -42.0},
        {"Noise-Pt. 3", TEST_NOISE_3, -30.5, -28.5, -32.5},
        {"noise test without requirement", TEST_NOISE_2, 0.0, 0.0, 0.0},
        {"test 8 without requirement", TEST_NON_DIVERGENCE, 0.0, 0.0, 0.0},
        {"unknown test", -1, -20.0, -20.0, 0.0},
    };
    for (const auto &c : cases) {
        // bandEdges gets n = 1 although the arrays hold two entries. The second ones show that
        // nothing is written beyond n.
        double limit[2] = {c.limit, -99.0}, upper[2] = {7.0, 7.0}, lower[2] = {7.0, 7.0};
        bandEdges(c.index, limit, 1, upper, lower);
        EXPECT_EQ(upper[0], c.upper) << c.name;
        EXPECT_EQ(lower[0], c.lower) << c.name;
        EXPECT_EQ(upper[1], 7.0) << c.name << ": beyond n";
        EXPECT_EQ(lower[1], 7.0) << c.name << ": beyond n";
    }
}

/* Times and margins without binary noise: a time to the decimals of its
   interval, a level to 0.01 dB, each the double nearest that decimal. */
TEST(Rounding, TimesToTheIntervalAndLevelsToAHundredth)
{
    // The last two intervals have no usable count of decimals, 0.0 being no interval and 1/3 never
    // ending, and both give 9.
    struct {
        double deltaT;
        int decimals;
    } intervals[] = {{0.1, 1}, {0.05, 2}, {0.004, 3}, {1.0, 0}, {2.5, 1}, {0.0, 9}, {1.0 / 3.0, 9}};
    for (const auto &c : intervals)
        EXPECT_EQ(intervalDecimals(c.deltaT), c.decimals) << c.deltaT;

    struct {
        double value, deltaT, time;
    } times[] = {
        {0.1 * 3, 0.1, 0.3},       {0.05 * 3, 0.05, 0.15}, {0.1 * 693, 0.1, 69.3},
        {0.004 * 7, 0.004, 0.028}, {0.25, 0.1, 0.2}, /* an exact half goes to the even digit */
        {0.35, 0.1, 0.3},                            /* 0.35 is 0.34999... */
    };
    // The comparison is exact on purpose: 0.1 * 3 is 0.30000000000000004 in binary and has to come
    // back as the very double written 0.3.
    for (const auto &c : times)
        EXPECT_EQ(roundTime(c.value, c.deltaT), c.time) << c.value;

    struct {
        double value, level;
    } levels[] = {
        {1.9000000000000004, 1.9},
        {-20.000000000000004, -20},
        {-80.0 / 3.0, -26.67},
        {0.005, 0.01},
        {-0.004, -0.0},
    };
    // 0.005 rounds up because its double lies slightly above the half. The -0.0 row does not check
    // the sign, since -0.0 equals 0.0.
    for (const auto &c : levels)
        EXPECT_EQ(roundLevel(c.value), c.level) << c.value;
    // NAN is unequal even to itself, so it needs isnan instead of a row in the table.
    EXPECT_TRUE(std::isnan(roundLevel(NAN)));
    EXPECT_EQ(roundLevel(INFINITY), INFINITY);
}
