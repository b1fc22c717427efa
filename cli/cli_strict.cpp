/*
 * What --strict says about the runs that make its exit status 3: one line
 * per result file with runs that FAIL, naming the first few by their
 * sheets. It is the reason for the status, so it is printed with --quiet
 * too.
 */
#include "cli/cli.h"

#include "g168/g168.h"

#include <cstdio>
#include <string>

#define FAILING_NAMES_SHOWN 5 /* sheet names on a line before "and N more" */

int reportFailingRuns(const std::vector<ResultInput> &inputs)
{
    int failing = 0;
    for (const ResultInput &input : inputs) {
        int count = 0;
        std::string names;
        for (const RunFacts &run : input.facts.runs) {
            if (run.verdict != VERDICT_FAIL)
                continue;
            if (count < FAILING_NAMES_SHOWN)
                names += (count > 0 ? ", " : "") + shownName(run.sheetName);
            count++;
        }
        if (count == 0)
            continue;
        failing += count;
        if (count > FAILING_NAMES_SHOWN)
            names += ", and " + std::to_string(count - FAILING_NAMES_SHOWN) + " more";
        fprintf(stderr, PROGRAM_NAME ": %s: %d %s: %s\n", shownName(input.name).c_str(), count,
                count == 1 ? "run FAILs" : "runs FAIL", names.c_str());
    }
    return failing;
}
