/*
 * The verdicts: of one sample against its limit, and of a whole run. A
 * sample is judged by one of three rules, chosen by its test: the general
 * tests pass below their limit, the noise tests within BAND_HALF_WIDTH of
 * it, and test 8 within BAND_HALF_WIDTH of 0 dB whatever its limit. The
 * margin of a sample comes from the same comparisons: how far the level lies
 * beyond the edge it is judged against, positive outside the passing region
 * and negative inside. A level on a band edge passes with margin 0; a level
 * on a general limit fails with margin 0.
 */
#include "g168/g168.h"

#include "state/state.h"

int judgeSample(int index, double limit, double level, double *margin)
{
    if (limit == 0.0)
        return VERDICT_NORQ;
    if (isBandTest(index)) {
        double upper = isNoiseTest(index) ? limit + BAND_HALF_WIDTH : BAND_HALF_WIDTH;
        double lower = isNoiseTest(index) ? limit - BAND_HALF_WIDTH : -BAND_HALF_WIDTH;
        /* Of the two distances beyond an edge, the one beyond the nearer
           edge is the larger; inside the band both are negative. */
        double above = level - upper;
        double below = lower - level;
        *margin = above > below ? above : below;
        return lower <= level && level <= upper ? VERDICT_PASS : VERDICT_FAIL;
    }
    *margin = level - limit;
    return level < limit ? VERDICT_PASS : VERDICT_FAIL;
}

void countSample(RunFacts *run, int verdict, double margin, double time, double level, double limit)
{
    if (verdict == VERDICT_NORQ) {
        run->noRqCount++;
        return;
    }
    if (verdict == VERDICT_FAIL) {
        if (run->failCount++ == 0)
            run->firstFailTime = time;
        if (run->failTimesKept < FAIL_TIMES_KEPT)
            run->failTimes[run->failTimesKept++] = time;
    }
    if (verdict == VERDICT_PASS)
        run->passCount++;
    /* The first of equal margins is kept: the earliest sample shows it. */
    if (!run->hasMargin || margin > run->worstMargin) {
        run->hasMargin = 1;
        run->worstMargin = margin;
        run->worstMarginTime = time;
        run->worstLevel = level;
        run->worstLimit = limit;
    }
}

int runVerdict(const RunFacts *run)
{
    if (run->limitSource == LIMIT_NONE)
        return VERDICT_NO_LIMIT;
    if (run->failCount > 0)
        return VERDICT_FAIL;
    return run->passCount > 0 ? VERDICT_PASS : VERDICT_NORQ;
}

const char *verdictName(int verdict)
{
    switch (verdict) {
    case VERDICT_NORQ:
        return "NoRq";
    case VERDICT_PASS:
        return "PASS";
    case VERDICT_FAIL:
        return "FAIL";
    default:
        return "no limit";
    }
}

const char *limitSourceName(int source)
{
    switch (source) {
    case LIMIT_COMPUTED:
        return "computed";
    case LIMIT_PARAMETER_FILE:
        return "parameter file";
    default:
        return "none";
    }
}
