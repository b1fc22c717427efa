/*
 * Limit curves computed from a run's test conditions (L Rin, L Sgen, Hybrid
 * Level and Hybrid Delay), one breakpoint list per G.168 test. All arithmetic
 * is in double precision and evaluated left to right as the standard's
 * formulas are written, so the breakpoints match a hand calculation exactly.
 * Levels are in dB relative to L Rin; times in seconds.
 */
#include "g168/g168.h"

#include "platform/files/texts.h"
#include "state/state.h"

#include <cmath>
#include <string.h>

#define MS_PER_S 1000.0
#define STEP_AFTER 0.001 /* s: a level change just after a breakpoint */

namespace {
typedef struct Conditions {
    double lrin;           /* L Rin, dBm0 */
    double lsgen;          /* L Sgen, dBm0 */
    double hl;             /* hybrid level, dB */
    double hd;             /* hybrid delay, ms */
    double tEnd;           /* time of the last sample, s */
    double noiseReference; /* dBm0: L Sgen of the latest Noise-Pt. 1 run */
} Conditions;
} // namespace

namespace {
typedef struct Curve {
    double *points; /* (time, level) pairs */
    int count;      /* breakpoints written */
} Curve;
} // namespace

/* The first number in a text field; a label before it is skipped, a sign
   belongs to it, and a field without a number gives 0. */
static double firstNumber(const char *field)
{
    int length = (int)strlen(field);
    for (int i = 0; i < length; i++) {
        char c = field[i];
        char next = i + 1 < length ? field[i + 1] : '\0';
        char after = i + 2 < length ? field[i + 2] : '\0';
        int startsNumber = (c >= '0' && c <= '9') ||
                           ((c == '-' || c == '+' || c == '.') && next >= '0' && next <= '9') ||
                           ((c == '-' || c == '+') && next == '.' && after >= '0' && after <= '9');
        double value;
        if (startsNumber && ScanNumber(field + i, length - i, &value) > 0)
            return value;
    }
    return 0.0;
}

static void add(Curve *curve, double time, double level)
{
    curve->points[2 * curve->count] = time;
    curve->points[2 * curve->count + 1] = level;
    curve->count++;
}

/* Time of breakpoint k already written. */
static double T(const Curve *curve, int k)
{
    return curve->points[2 * k];
}

static double d(const Conditions *c, double ms)
{
    return (c->hd + ms) / MS_PER_S;
}

static double endAfter(const Conditions *c, double t)
{
    return t < c->tEnd ? c->tEnd : t + STEP_AFTER;
}

static double levelA(const Conditions *c)
{
    return c->lrin < -10 ? -65 - c->lrin : -55;
}

static double levelB(const Conditions *c, double offset)
{
    return 5.0 / 6.0 * c->lrin - 30 + offset - c->lrin;
}

static double levelB5(const Conditions *c)
{
    return 5.0 / 6.0 * c->lrin + 5 - 30 - c->lrin;
}

static double levelC(const Conditions *c)
{
    return c->lrin > -15 ? -30 - c->lrin : -15;
}

static double levelD(const Conditions *c)
{
    if (c->lsgen == -30)
        return -30 - c->lrin;
    return c->lsgen <= -55 ? c->lrin - 26.4 : c->lrin - 15;
}

static double levelE(const Conditions *c)
{
    double n = c->lrin - 15 <= -30 ? c->lrin - 15 : -30;
    double x = c->lrin - n - 6;
    if (x > 17)
        x = 17;
    return x > 0 ? -x : x;
}

/* -13 - |trunc(HL)|, but at least -37. */
static int levelF(const Conditions *c)
{
    double whole = std::trunc(std::fabs(c->hl));
    return whole >= 24 ? -37 : -13 - (int)whole;
}

/* A level from 0 to L dB, held to the end: the two-breakpoint tests. */
static void flat(Curve *curve, const Conditions *c, double level)
{
    add(curve, 0, level);
    add(curve, endAfter(c, T(curve, 0)), level);
}

/* -6 dB, a ramp to -20 dB by 1 s, held to 10 s, then the final level. */
static void convergence(Curve *curve, const Conditions *c, double final)
{
    add(curve, 0, -6);
    add(curve, d(c, 50), -6);
    add(curve, d(c, 1000), -20);
    add(curve, d(c, 10000), -20);
    add(curve, d(c, 10000), final);
    add(curve, endAfter(c, T(curve, 4)), final);
}

/* Nothing required until `until`, then level to the end. */
static void stepAt(Curve *curve, const Conditions *c, double until, double level)
{
    add(curve, 0, 0);
    add(curve, until, 0);
    add(curve, T(curve, 1) + STEP_AFTER, level);
    add(curve, endAfter(c, T(curve, 2)), level);
}

static void faxCaller(Curve *curve, const Conditions *c, double last)
{
    double f = levelF(c) - c->lrin;
    double floor = -37 - c->lrin;
    add(curve, 0, f);
    add(curve, c->hd / MS_PER_S + 0.15, f);
    add(curve, T(curve, 1) + STEP_AFTER, floor);
    add(curve, c->hd / MS_PER_S + 3.375, floor);
    add(curve, T(curve, 3) + STEP_AFTER, f);
    add(curve, T(curve, 3) + 1.3, f);
    add(curve, T(curve, 5) + STEP_AFTER, last);
    add(curve, endAfter(c, T(curve, 6)), last);
}

static void faxCalled(Curve *curve, const Conditions *c, double last)
{
    double f = levelF(c) - c->lrin;
    add(curve, 0, f);
    add(curve, c->hd / MS_PER_S + 1.3, f);
    add(curve, T(curve, 1) + STEP_AFTER, last);
    add(curve, endAfter(c, T(curve, 2)), last);
}

static void writeCurve(int index, Curve *curve, Conditions *c)
{
    double a = levelA(c);
    switch (index) {
    case 0:
    case TEST_GSMFR_A:
        add(curve, 0, -6);
        add(curve, d(c, 50), -6);
        add(curve, d(c, 1000), -20);
        add(curve, T(curve, 2) + STEP_AFTER, a);
        add(curve, endAfter(c, T(curve, 3)), a);
        break;
    case 1:
        add(curve, 0, 0);
        add(curve, d(c, 1000), 0);
        add(curve, T(curve, 1) + STEP_AFTER, a);
        add(curve, endAfter(c, T(curve, 2)), a);
        break;
    case 2:
    case 12:
    case TEST_GSMFR_B:
        convergence(curve, c, levelB(c, 0));
        break;
    case 3:
        add(curve, 0, 0);
        add(curve, d(c, 1000), 0);
        add(curve, T(curve, 1) + STEP_AFTER, -20);
        add(curve, d(c, 10000), -20);
        add(curve, T(curve, 3) + STEP_AFTER, levelB(c, 0));
        add(curve, endAfter(c, T(curve, 4)), levelB(c, 0));
        break;
    case 4:
        stepAt(curve, c, d(c, 1000), levelC(c));
        break;
    case 5:
        stepAt(curve, c, d(c, 10000), levelD(c));
        break;
    case 6:
        add(curve, 0, -5);
        add(curve, d(c, 50), -5);
        add(curve, d(c, 1000), levelE(c));
        add(curve, endAfter(c, T(curve, 2)), levelE(c));
        break;
    case 7:
        stepAt(curve, c, d(c, 5000), (c->lrin - 15) - c->lrin);
        break;
    case 8:
    case 11:
        flat(curve, c, levelB(c, 10));
        break;
    case 9:
        flat(curve, c, levelB(c, 3));
        break;
    case 10:
        add(curve, 0, c->lsgen - c->lrin);
        add(curve, 1.4, c->lsgen - c->lrin);
        add(curve, T(curve, 1) + STEP_AFTER, a);
        add(curve, T(curve, 1) + 5, a);
        add(curve, T(curve, 3) + STEP_AFTER, c->lsgen + 6 - c->lrin);
        add(curve, endAfter(c, T(curve, 4)), c->lsgen + 6 - c->lrin);
        break;
    case 13:
        flat(curve, c, levelB(c, -10));
        break;
    case 14:
        stepAt(curve, c, 10, 0.83 * c->lrin - 30 - c->lrin);
        break;
    case TEST_NON_DIVERGENCE:
        stepAt(curve, c, 1, 2);
        break;
    case TEST_NOISE_1:
        c->noiseReference = c->lsgen;
        flat(curve, c, c->lsgen - c->lrin);
        break;
    case TEST_NOISE_2:
        flat(curve, c, c->noiseReference - 10 - c->lrin);
        break;
    case TEST_NOISE_3:
        flat(curve, c, c->noiseReference - c->lrin);
        break;
    case 19:
    case 20:
        faxCaller(curve, c, index == 19 ? -37 - c->lrin : -24 - c->lrin);
        break;
    case 21:
    case 22:
        faxCalled(curve, c, index == 21 ? -37 - c->lrin : -24 - c->lrin);
        break;
    case 25:
    case 26:
        convergence(curve, c, levelB5(c));
        break;
    default:
        break;
    }
}

int calculateSpec(const ResultRecord *record, int index, double *points, double tEnd, double *noiseReference)
{
    Conditions c = {firstNumber(record->lRin),
                    firstNumber(record->lSgen),
                    firstNumber(record->hybridLevel),
                    firstNumber(record->hybridDelay),
                    tEnd,
                    *noiseReference};
    Curve curve = {points, 0};
    writeCurve(index, &curve, &c);
    *noiseReference = c.noiseReference;
    return 0;
}
