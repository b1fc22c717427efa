/*
 * What an import came to, for whoever reports on it: the facts of its runs
 * and workbook kept in an ImportFacts, and the words for a run
 * that fails or has no verdict, which the Summary sheet and the command
 * line's reports share.
 */
#include "import/import.h"

#include "g168/g168.h"
#include "import/baseline.h"
#include "state/state.h"

#include <charconv>
#include <string>

#define NUMBER_SIZE 32 /* a number's text */
#define TIME_DIGITS 6  /* significant digits of a time in a message */

void keepImportFacts(const ImportState *is, ImportFacts *facts, int imported)
{
    facts->workbook = is->savedWorkbook;
    facts->imported = imported;
    facts->error = imported ? "" : is->error;
    /* Some messages end in a line break, for the status box. */
    while (!facts->error.empty() && (facts->error.back() == '\n' || facts->error.back() == '\r'))
        facts->error.pop_back();
    facts->applied = is->settings.apply;
    facts->runs = is->runs;
    facts->compared = is->settings.baseline != nullptr;
    facts->baseline = facts->compared ? is->settings.baseline->name : "";
    facts->missing = is->missingRuns;
    facts->noiseStart = is->settings.noise;
    facts->noiseNext = is->noise;
    if (is->noise.source == NOISE_THIS_FILE) {
        facts->noiseNext.source = NOISE_EARLIER_IMPORT;
        facts->noiseNext.file = is->path;
    }
    facts->resultFolder = is->resultFolder;
}

const char *noiseSourceName(int source)
{
    switch (source) {
    case NOISE_INITIAL:
        return "initial";
    case NOISE_THIS_FILE:
        return "this file";
    case NOISE_EARLIER_IMPORT:
        return "earlier import";
    default:
        return nullptr;
    }
}

std::string noiseReferenceWords(const RunFacts &run, const NoiseReference &start)
{
    if (run.noiseSource == NOISE_UNUSED)
        return "";
    std::string level = numberText(run.noiseReference, -1) + " dBm0";
    if (run.noiseSource == NOISE_INITIAL)
        return level + " (initial)";
    if (run.noiseSource == NOISE_THIS_FILE)
        return level + " (Noise-Pt. 1 of this file)";
    size_t slash = start.file.rfind('/');
    return level + " (Noise-Pt. 1 of " + (slash == std::string::npos ? start.file : start.file.substr(slash + 1)) +
           ")";
}

std::string numberText(double value, int decimals)
{
    char text[NUMBER_SIZE];
    std::to_chars_result r =
        decimals >= 0 ? std::to_chars(text, text + NUMBER_SIZE, value, std::chars_format::fixed, decimals)
                      : std::to_chars(text, text + NUMBER_SIZE, value, std::chars_format::general, TIME_DIGITS);
    /* A number too long for fixed notation is written in the general one,
       which always fits. */
    if (r.ec != std::errc())
        r = std::to_chars(text, text + NUMBER_SIZE, value, std::chars_format::general, TIME_DIGITS);
    return std::string(text, r.ptr);
}

std::string marginWords(double margin, int band)
{
    double rounded = roundLevel(margin);
    /* -0.00 is at the limit too. */
    if (rounded == 0.0)
        return band ? "at the band's edge" : "at the limit";
    std::string words = numberText(rounded < 0 ? -rounded : rounded, LEVEL_DECIMALS) + " dB ";
    if (band)
        return words + (rounded > 0 ? "outside the band" : "inside the band");
    return words + (rounded > 0 ? "above the limit" : "below the limit");
}

std::string failureMessage(const RunFacts &run)
{
    return std::to_string(run.failCount) + " of " + std::to_string(run.samples) + " samples FAIL; worst " +
           marginWords(run.worstMargin, isBandTest(run.testIndex)) + " at " +
           numberText(roundTime(run.worstMarginTime, run.record.deltaT), -1) + " s";
}

std::string verdictWords(const RunFacts &run)
{
    int band = isBandTest(run.testIndex);
    double dt = run.record.deltaT;
    if (run.verdict == VERDICT_FAIL)
        return std::to_string(run.failCount) + " of " + std::to_string(run.samples) + " samples fail, first at " +
               numberText(roundTime(run.firstFailTime, dt), -1) + " s; worst " +
               marginWords(run.worstMargin, band) + " at " + numberText(roundTime(run.worstMarginTime, dt), -1) +
               " s";
    if (run.verdict == VERDICT_PASS)
        return run.hasMargin ? "worst " + marginWords(run.worstMargin, band) : "";
    return runReason(run);
}

std::string runReason(const RunFacts &run)
{
    if (run.verdict == VERDICT_NORQ)
        return "none of the " + std::to_string(run.samples) + " samples has a requirement";
    if (run.verdict == VERDICT_NO_LIMIT)
        return run.lookup.reason;
    return "";
}
