/*
 * Fuzzes the JSON report read back as a baseline. Any bytes are read or
 * refused with a reason, never a crash; and a report made of fuzzed runs
 * (any bytes in their test name, conditions, channel and destination) reads
 * back with every run's identity and verdict, so that a baseline matches
 * the runs its report was written from.
 */
#include "cli/cli.h"
#include "import/baseline.h"
#include "platform/files/texts.h"
#include "state/state.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#define MOST_RUNS 4

static void fuzzedField(FuzzedDataProvider *input, char *field)
{
    std::string text = input->ConsumeRandomLengthString(FIELD_SIZE - 1);
    CopyText(field, FIELD_SIZE, text.c_str(), -1);
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    char reason[ERROR_TEXT_SIZE] = "";
    Baseline any;
    if (readBaselineReport(std::string((const char *)data, size), "any.json", &any, reason) < 0 && !*reason) {
        fprintf(stderr, "a refused report without a reason\n");
        abort();
    }

    FuzzedDataProvider input(data, size);
    ImportFacts facts;
    facts.file = "lab/f.csv";
    facts.relativePath = "f.csv";
    facts.imported = 1;
    BaselineMatch match;
    int runs = input.ConsumeIntegralInRange(0, MOST_RUNS);
    for (int i = 0; i < runs; i++) {
        RunFacts run = {};
        fuzzedField(&input, run.record.testName);
        fuzzedField(&input, run.record.lRin);
        fuzzedField(&input, run.record.hybridDelay);
        fuzzedField(&input, run.record.channels);
        fuzzedField(&input, run.record.destination);
        run.testIndex = input.ConsumeIntegralInRange(-1, 26);
        run.verdict = input.ConsumeIntegralInRange(VERDICT_NO_LIMIT, VERDICT_FAIL);
        run.hasMargin = input.ConsumeBool();
        run.worstMargin = input.ConsumeFloatingPointInRange<double>(-200.0, 200.0);
        matchBaselineRun(&match, nullptr, &run, 1.0);
        facts.runs.push_back(run);
    }
    ReportContext context;
    std::string json = jsonReport(context, {facts});
    Baseline back;
    if (readBaselineReport(json, "r.json", &back, reason) != 0 || back.files.size() != 1 ||
        back.files[0].runs.size() != facts.runs.size() || back.files[0].relativePath != "f.csv") {
        fprintf(stderr, "the report does not read back: %s\n%s\n", reason, json.c_str());
        abort();
    }
    for (const RunFacts &run : facts.runs) {
        auto found = back.files[0].byIdentity.find(identityKey(run, 1));
        if (found == back.files[0].byIdentity.end() || back.files[0].runs[found->second].verdict != run.verdict) {
            fprintf(stderr, "a run's identity does not read back\n%s\n", json.c_str());
            abort();
        }
    }
    return 0;
}
