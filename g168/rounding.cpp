/*
 * Numbers as a person reads them: a sample time of 0.30000000000000004 s
 * is 0.3 s, a margin of 1.9000000000000004 dB is 1.9 dB. A time is rounded
 * to the decimals of the run's sample interval, since every sample time is
 * a whole multiple of it; a level or margin to LEVEL_DECIMALS. The rounded
 * value is the double nearest the decimal number, so that the shortest text
 * that reads back as it (JSON, the workbook) is that decimal number.
 */
#include "g168/g168.h"

#include <charconv>
#include <cmath>

#define MAX_INTERVAL_DECIMALS 9 /* finer than any instrument's interval */
#define NUMBER_TEXT_SIZE 400    /* DBL_MAX in fixed notation with 9 decimals */

double roundDecimals(double value, int decimals)
{
    if (!std::isfinite(value) || decimals < 0)
        return value;
    /* Through the decimal text rather than by scaling: value * 10^d is
       itself inexact and can round the wrong way. */
    char text[NUMBER_TEXT_SIZE];
    std::to_chars_result written =
        std::to_chars(text, text + NUMBER_TEXT_SIZE, value, std::chars_format::fixed, decimals);
    double rounded;
    std::from_chars_result read = std::from_chars(text, written.ptr, rounded);
    return written.ec == std::errc() && read.ec == std::errc() ? rounded : value;
}

int intervalDecimals(double deltaT)
{
    if (!std::isfinite(deltaT) || deltaT == 0.0)
        return MAX_INTERVAL_DECIMALS;
    for (int d = 0; d < MAX_INTERVAL_DECIMALS; d++)
        if (roundDecimals(deltaT, d) == deltaT)
            return d;
    return MAX_INTERVAL_DECIMALS;
}

double roundTime(double seconds, double deltaT)
{
    return roundDecimals(seconds, intervalDecimals(deltaT));
}

double roundLevel(double dB)
{
    return roundDecimals(dB, LEVEL_DECIMALS);
}
