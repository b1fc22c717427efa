/*
 * Test identification and the sampled limit. A run is identified by the
 * first row of the test table whose current or older name occurs in its test
 * name; its breakpoints come from the parameter file (layouts without test
 * conditions) or are computed; the curve is then sampled at the run's sample
 * times, segment by segment, with ramps linear in the sample number.
 */
#include "g168/g168.h"

#include "platform/files/texts.h"
#include "state/state.h"

#include <stdio.h>
#include <string.h>

/* clang-format off */
const char *const TestNameHeader[TEST_COUNT] = {
    "2Aa", "2Ab", "2Ba", "2Bb", "2Ca", "2Cb", "2Cc", " 3A", "3Ba", "3Bb", "3C",
    "4  - ", "5  - ", "6  - ", "7  - ", "8  - ", "Noise-Pt. 1", "Noise-Pt. 2", "Noise-Pt. 3",
    "Fax: Caller Side w/NLP", "Fax: Caller Side w/o NLP", "Fax: Called Side w/NLP",
    "Fax: Called Side w/o NLP", "13A  - GSMFR", "13B  - GSMFR", "15A  - ", "15B  - ",
};

// Each row describes the same test as that row of TestNameHeader, so an insertion or reordering
// must be made in every table of TEST_COUNT rows and in the TEST_ index constants. An empty entry
// means the test has no older name.
const char *const OldNameHeader[TEST_COUNT] = {
    "2a", "", "2b", "", "2c - Convergence w/N", "2c - Steady", "2c - Convergence w/o", "3a", "3b", "",
    "3c", "4  - ", "5  - ", "6  - ", "7  - ", "8  - ", "Noise-Pt. 1", "Noise-Pt. 2", "Noise-Pt. 3",
    "10a  - Fax: Caller Side w/NLP", "10a  - Fax: Caller Side w/o NLP",
    "10b  - Fax: Called Side w/NLP", "10b  - Fax: Called Side w/o NLP", "13a  - GSMFR",
    "13b  - GSMFR", "15a  - ", "15b  - ",
};

std::string testShortName(int testIndex)
{
    std::string text;
    // A blank is kept only after a non-blank, which drops leading blanks and shrinks runs: "4  - "
    // becomes "4 - " here, and the loop below cuts that to "4".
    for (const char *c = TestNameHeader[testIndex]; *c; c++)
        if (*c != ' ' || (!text.empty() && text.back() != ' '))
            text += *c;
    while (!text.empty() && (text.back() == ' ' || text.back() == '-'))
        text.pop_back();
    return text;
}

const char *const iniHeaders[TEST_COUNT] = {
    "Aa2", "Ab2", "Ba2", "Bb2", "Ca2", "Cb2", "Cc2", "A3", "Ba3", "Bb3", "C3", "A4", "A5", "A6",
    "A7", "A8", "A9", "B9", "C9", "A10", "B10", "C10", "D10", "A13", "B13", "A15", "B15",
};

const char *const tagLabel[TAG_COUNT] = {
    "T0", "L0", "T1", "L1", "T2", "L2", "T3", "L3", "T4", "L4", "T5", "L5", "T6", "L6", "T7", "L7",
};
/* clang-format on */

static int occurs(const char *name, const char *text)
{
    // strstr finds an empty text in any name, so without the first check a row with no older name
    // would claim every run that reaches it.
    return text[0] != '\0' && strstr(name, text) != nullptr;
}

int getTestName(const char *testName)
{
    /* The older names of the GSM-FR tests hold "3a" and "3b", which would
       make them tests 3A and 3Ba; those occurrences are hidden from the
       rows before them. */
    char name[FIELD_SIZE];
    CopyText(name, FIELD_SIZE, testName, -1);
    // The filler has the same length as the name it hides, so the terminator stays in place, and
    // the search can resume at p because that spot no longer matches.
    for (int g = TEST_GSMFR_A; g <= TEST_GSMFR_B; g++)
        for (char *p = strstr(name, OldNameHeader[g]); p; p = strstr(p, OldNameHeader[g]))
            memset(p, '\x1f', strlen(OldNameHeader[g]));
    for (int i = 0; i < TEST_COUNT; i++) {
        // From the GSM-FR rows on, the original name is searched, since the copy no longer holds
        // their older names.
        const char *subject = i < TEST_GSMFR_A ? name : testName;
        if (occurs(subject, TestNameHeader[i]) || occurs(subject, OldNameHeader[i]))
            return i;
    }
    return -1;
}

int isBandTest(int index)
{
    return index == TEST_NON_DIVERGENCE || isNoiseTest(index);
}

int isNoiseTest(int index)
{
    return index >= TEST_NOISE_1 && index <= TEST_NOISE_3;
}

// Each breakpoint closes a segment at sample e, and the next segment starts on that same sample
// and may overwrite it. With times 0 to 4 s and breakpoints (0, -6), (2, -6), (4, -20), samples 0
// to 2 get -6, then the step is -14 / 2 = -7, giving -13 and -20.
void sampleCurve(const double *points, double *limit, int n, const double *times)
{
    if (n < 1)
        return;
    limit[0] = points[1];
    int pos = 1;
    int written = 0; /* highest sample written */
    int k = 0;
    while (pos < n - 1) {
        // With the breakpoints used up, the last level is held to the end; this also keeps k
        // inside the array.
        if (k + 1 >= SPEC_BREAKPOINTS) {
            for (int j = written + 1; j < n; j++)
                limit[j] = points[2 * k + 1];
            return;
        }
        k++;
        double tk = points[2 * k], lk = points[2 * k + 1];
        double tPrev = points[2 * k - 2], lPrev = points[2 * k - 1];
        int start = pos;
        // A vertical step has no width: one sample takes the new level and the next segment starts
        // after it.
        if (tk == tPrev) {
            limit[pos] = lk;
            written = pos;
            pos++;
            continue;
        }
        int e = n - 1;
        // A breakpoint belongs to the last sample at or before its time. The pos == 1 case catches
        // one that lies before sample 1, such as 0.2 s with samples at 0 and 0.5 s; otherwise its
        // segment would stretch to the end of the run.
        for (int j = pos; j <= n - 2; j++)
            if ((times[j] < tk && tk < times[j + 1]) || tk == times[j] || (pos == 1 && tk <= times[j])) {
                e = j;
                break;
            }
        pos = e;
        written = e;
        if (lk == lPrev) {
            for (int j = start; j <= e; j++)
                limit[j] = lk;
        } else if (e == start) {
            // Both ends fall on one sample, as with 1 s and 1.001 s at a 0.1 s interval. The later
            // level wins, and the division by e - start = 0 is avoided.
            limit[e] = lk;
        } else {
            double step = (lk - lPrev) / (e - start);
            limit[start] = lPrev;
            for (int j = start + 1; j < e; j++)
                limit[j] = limit[j - 1] + step;
            // Set directly, so the rounding errors summed up along the ramp don't reach the
            // breakpoint's sample.
            limit[e] = lk;
        }
    }
}

int limitSource(int layout)
{
    return layout == LAYOUT_PLAIN || layout == LAYOUT_DESTINATION ? LIMIT_PARAMETER_FILE : LIMIT_COMPUTED;
}

int getSpec4Sheet(const char *specFolder, const ResultRecord *record, int layout, int index, double *limit, int n,
                  const double *times, double *noiseReference, LimitLookup *lookup, const char *specFile)
{
    double specPoints[SPEC_POINT_COUNT] = {}; /* breakpoints (time s, level dB) of the curve */
    // A single row counts as no samples too. On this and the other failing returns, limit is left
    // unwritten.
    if (n < 2) {
        setNoLimit(lookup, NO_LIMIT_NO_SAMPLES, "the run has no samples");
        return 1;
    }
    if (index < 0) {
        setNoLimit(lookup, NO_LIMIT_UNKNOWN_TEST, "Test Spec name not found");
        return 1;
    }
    if (limitSource(layout) == LIMIT_PARAMETER_FILE) {
        if ((specFile ? getSpecFromFile(specFile, index, specPoints, lookup)
                      : getSpec(specFolder, index, specPoints, lookup)) < 0)
            return -1;
    } else {
        calculateSpec(record, index, specPoints, times[n - 1], noiseReference);
    }
    sampleCurve(specPoints, limit, n, times);
    // Written last, so a reason left from an earlier lookup doesn't outlive a success.
    lookup->outcome = LIMIT_FOUND;
    lookup->reason[0] = '\0';
    return 0;
}

void bandEdges(int index, const double *limit, int n, double *upper, double *lower)
{
    for (int i = 0; i < n; i++) {
        upper[i] = limit[i];
        lower[i] = 0.0;
        // 0.0 means no requirement, so no band is put around it. Otherwise a noise limit of -50
        // gives edges of -48 and -52.
        if (limit[i] == 0.0)
            continue;
        if (isNoiseTest(index)) {
            upper[i] = limit[i] + BAND_HALF_WIDTH;
            lower[i] = limit[i] - BAND_HALF_WIDTH;
        } else if (index == TEST_NON_DIVERGENCE) {
            lower[i] = -BAND_HALF_WIDTH;
        }
    }
}
