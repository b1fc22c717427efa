/*
 * How the lookup of a run's limit came out: a limit, or the reason there is
 * none, kept in its LimitLookup where the lookup finds out, and the names
 * the reports give the outcomes. Below the selection and the parameter
 * file alike, so that neither calls the other for it.
 */
#include "g168/g168.h"

#include "platform/files/texts.h"
#include "state/state.h"

#include <stdarg.h>
#include <stdio.h>

void setNoLimit(LimitLookup *lookup, LimitOutcome outcome, const char *format, ...)
{
    char text[ERROR_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lookup->outcome = outcome;
    int length = CopyText(lookup->reason, LIMIT_REASON_SIZE, text, -1);
    while (length > 0 && (lookup->reason[length - 1] == '\n' || lookup->reason[length - 1] == '\r'))
        lookup->reason[--length] = '\0';
}

int isMissingLimit(LimitOutcome outcome)
{
    return outcome == NO_LIMIT_FILE_MISSING || outcome == NO_LIMIT_FILE_UNREADABLE ||
           outcome == NO_LIMIT_NO_SECTION || outcome == NO_LIMIT_INCOMPLETE_SECTION;
}

const char *limitOutcomeName(LimitOutcome outcome)
{
    switch (outcome) {
    case LIMIT_FOUND:
        return "found";
    case NO_LIMIT_NOT_APPLIED:
        return "not applied";
    case NO_LIMIT_NO_SAMPLES:
        return "no samples";
    case NO_LIMIT_UNKNOWN_TEST:
        return "unknown test";
    case NO_LIMIT_FILE_MISSING:
        return "parameter file missing";
    case NO_LIMIT_FILE_UNREADABLE:
        return "parameter file unreadable";
    case NO_LIMIT_NO_SECTION:
        return "no section";
    case NO_LIMIT_INCOMPLETE_SECTION:
        return "incomplete section";
    }
    return "unknown";
}
