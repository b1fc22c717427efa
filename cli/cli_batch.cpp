/*
 * A batch of imports: one child process per result file, at most --jobs at
 * a time. An import owns its workbook, but the program's state (the
 * spreadsheet instance, the noise reference that a Noise-Pt. 1 run sets for
 * the runs after it) and the console serve one import after another, and a
 * file of one import must not set another's noise reference: each file gets
 * a fresh copy of the program to run in, and a child that fails or crashes
 * (or is killed on running out of memory) takes no other file with it. The parent only schedules, waits and keeps each file's
 * outcome, with its facts when the reports or --strict need them.
 *
 * The parent owns its children: a stop request (SIGINT, SIGTERM and SIGHUP,
 * Ctrl+C on Windows) is passed on to every running child, and the batch
 * ends with no report; a child ends with its parent. A child keeps none of
 * the parent's descriptors but the standard streams while it imports, so
 * that it needs no more descriptors than a single import does and many
 * jobs under a low descriptor limit still run: its facts file, which the
 * parent holds, it opens only once its import has ended. How children are
 * made is the system's (platform/process).
 */
#include "cli/cli.h"

#include "platform/files/files.h"

#include "g168/g168.h"
#include "intake/intake.h"
#include "platform/files/texts.h"
#include "platform/process/process.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {
/* The order the batch keeps: for each input, the last input before it that
   must have ended before it starts (-1 for none), for its workbook target
   and for its UTF-16 backup; and the first input not yet started. */
struct BatchOrder {
    std::vector<int> sameTarget;
    std::vector<int> sameBackup;
    size_t firstPending = 0;
    /* With -f: 1 for an input whose workbook a later input of its target
       must know of, since it must not replace it (sharedTarget). */
    std::vector<char> sharedTarget;
};
} // namespace

/* The key of the backup a UTF-16 input's conversion takes ("<folder>/<name
   up to its first dot>.bak"), or "" for none: two conversions that want
   one backup are made in name order, so that the same one is converted
   every time. The file is read for its mark only when another input shares
   the key: a backup key alone is shared by "run.1.csv" and "run.2.csv". */
static std::string backupKey(const ResultInput &input)
{
    size_t slash = input.path.rfind('/');
    char backup[PATH_SIZE];
    if (slash == std::string::npos || backupName(input.path.c_str() + slash + 1, backup, PATH_SIZE) < 0)
        return "";
    return input.path.substr(0, slash + 1) + backup;
}

static BatchOrder batchOrder(const std::vector<ResultInput> &inputs)
{
    BatchOrder order;
    order.sameTarget.assign(inputs.size(), -1);
    order.sameBackup.assign(inputs.size(), -1);
    order.sharedTarget.assign(inputs.size(), 0);
    std::unordered_map<std::string, int> lastOfTarget;
    std::unordered_map<std::string, std::vector<int>> byBackup;
    for (size_t i = 0; i < inputs.size(); i++) {
        auto last = lastOfTarget.find(inputs[i].target);
        if (last != lastOfTarget.end()) {
            order.sameTarget[i] = last->second;
            order.sharedTarget[(size_t)last->second] = 1;
        }
        lastOfTarget[inputs[i].target] = (int)i;
        std::string key = backupKey(inputs[i]);
        if (!key.empty())
            byBackup[key].push_back((int)i);
    }
    for (const auto &shared : byBackup) {
        if (shared.second.size() < 2)
            continue;
        std::vector<int> converted;
        for (int i : shared.second)
            if (isUtf16File(inputs[(size_t)i].path.c_str()))
                converted.push_back(i);
        std::sort(converted.begin(), converted.end(),
                  [&](int a, int b) { return inputs[(size_t)a].path < inputs[(size_t)b].path; });
        for (size_t k = 1; k < converted.size(); k++)
            order.sameBackup[(size_t)converted[k]] = converted[k - 1];
    }
    return order;
}

/* With -f, the name input i must not replace: its first name, when an
   input before it of the same target saved its workbook there. That
   workbook was said to be saved, and a later file of the same run must not
   take it away. Empty for none. */
static std::string savedByEarlier(const std::vector<ResultInput> &inputs, const BatchOrder &order, size_t i,
                                  const CliOptions &options)
{
    char stem[PATH_SIZE], first[PATH_SIZE];
    std::string folder = options.outputDir ? absoluteName(options.outputDir) : "";
    if (!options.force || order.sameTarget[i] < 0 ||
        workbookStem(inputs[i].path.c_str(), folder.c_str(), stem, PATH_SIZE) < 0 ||
        NumberedName(stem, ".xlsx", 1, first, PATH_SIZE) < 0)
        return "";
    for (int j = order.sameTarget[i]; j >= 0; j = order.sameTarget[(size_t)j])
        if (inputs[(size_t)j].facts.workbook == first)
            return first;
    return "";
}

/* The first pending input that may start now: the inputs it waits for
   (BatchOrder) have ended. Returns its index, or -1. */
static int nextStartable(const std::vector<ResultInput> &inputs, const std::vector<long> &children,
                         BatchOrder *order)
{
    while (order->firstPending < inputs.size() &&
           (inputs[order->firstPending].status >= 0 || children[order->firstPending] > 0))
        order->firstPending++;
    for (size_t i = order->firstPending; i < inputs.size(); i++) {
        if (inputs[i].status >= 0 || children[i] > 0)
            continue;
        int target = order->sameTarget[i], backup = order->sameBackup[i];
        if ((target < 0 || inputs[(size_t)target].status >= 0) &&
            (backup < 0 || inputs[(size_t)backup].status >= 0))
            return (int)i;
    }
    return -1;
}

namespace {
/* What a child of the batch needs to run its import. */
struct BatchJobs {
    const CliOptions *options;
    std::vector<ResultInput> *inputs;
    int progress; /* 1: the child shows a progress line */
};
} // namespace

/* Runs the import of job's input in a child of the batch. Returns the
   child's exit status. */
static int runChild(void *context, int job, long long facts)
{
    BatchJobs *jobs = (BatchJobs *)context;
    ResultInput *input = &(*jobs->inputs)[(size_t)job];
    try {
        std::vector<char> shown(SHOWN_NAME_SIZE);
        std::string prefix = std::string(ShownName(input->name.c_str(), shown.data(), SHOWN_NAME_SIZE)) + ": ";
        importTimed(*jobs->options, input, prefix.c_str(), jobs->progress);
        int fd = facts >= 0 ? openChildFacts(facts) : -1;
        if (fd >= 0) {
            keepFacts(input);
            sendFacts(fd, *input);
            close(fd);
        }
    } catch (const std::bad_alloc &) {
        fileMessage(input->name, "out of memory");
        return EXIT_FAILED;
    }
    return input->status;
}

void runBatchChildJob(const CliOptions &options, std::vector<ResultInput> *inputs, int job, long long facts)
{
    if (job < 0 || (size_t)job >= inputs->size())
        _exit(EXIT_FAILED);
    BatchJobs jobs = {&options, inputs, std::min<size_t>(options.jobs, inputs->size()) == 1};
    runBatchChild(runChild, &jobs, job, facts);
}

/* Starts the import of input number job in a child, which leaves its
   facts in the memory file *factsFile when the run wants them (-1
   otherwise). Returns its id, or -1 with the reason in err, its kind in
   *kind and no file left open. */
static long startImport(Batch *batch, BatchJobs *jobs, int job, int *factsFile, int wantsWorkbook, char *err,
                        ErrorKind *kind)
{
    const CliOptions &options = *jobs->options;
    ResultInput *input = &(*jobs->inputs)[(size_t)job];
    int facts = wantsFacts(options) || wantsWorkbook;
    *factsFile = facts ? openFactsFile(err, kind) : -1;
    if (facts && *factsFile < 0)
        return -1;
    /* The child times its own import; this start stands when it leaves
       no facts. */
    input->facts.started = wallClock();
    long id = startChild(batch, runChild, jobs, job, *factsFile, err, kind);
    if (id < 0 && *factsFile >= 0) {
        close(*factsFile);
        *factsFile = -1;
    }
    return id;
}

/* An input's status from how its child ended; a child killed by a signal
   (or, on Windows, ended by an exception) failed, and the cause is named. */
static int childStatus(ResultInput *input, const ChildEnd &end)
{
    if (end.exited)
        return end.status <= EXIT_USAGE ? end.status : EXIT_FAILED;
    input->facts.error = end.why;
    fileMessage(input->name, input->facts.error.c_str());
    return EXIT_FAILED;
}

/* Sets the facts of an input whose child has ended from what it left in
   factsFile. A child that ended without leaving them all took its import
   with it: the file failed, whatever its exit status said. */
static void collectFacts(ResultInput *input, int factsFile)
{
    ImportFacts lost;
    lost.file = input->name;
    lost.path = input->path;
    lost.error = input->facts.error;
    lost.started = input->facts.started;
    lost.seconds = wallClock() - lost.started;
    if (receiveFacts(factsFile, input) == 0) {
        /* Killed after it wrote them: the exit status has the last word. */
        if (input->status != EXIT_IMPORTED && input->facts.imported) {
            input->facts.imported = 0;
            input->facts.error = lost.error.empty() ? "the import failed" : lost.error;
        }
        return;
    }
    input->facts = lost;
    if (input->status == EXIT_IMPORTED) {
        input->facts.error = "the import ended without its verdicts";
        fileMessage(input->name, input->facts.error.c_str());
        input->status = EXIT_FAILED;
    } else if (input->facts.error.empty()) {
        input->facts.error = "the import failed";
    }
}

/* Ends the child that waitChild said has ended. */
static void childEnded(const CliOptions &options, const ChildEnd &end, std::vector<ResultInput> *inputs,
                       std::vector<long> *children, std::vector<int> *factsFiles, int *running)
{
    size_t i = (size_t)end.job;
    if (end.job < 0 || i >= inputs->size() || (*children)[i] <= 0)
        return;
    ResultInput &input = (*inputs)[i];
    input.status = childStatus(&input, end);
    if ((*factsFiles)[i] >= 0) {
        collectFacts(&input, (*factsFiles)[i]);
        close((*factsFiles)[i]);
        (*factsFiles)[i] = -1;
        /* Read only for its workbook's name: the rest is not kept. */
        if (!wantsFacts(options)) {
            std::string workbook = input.facts.workbook;
            input.facts = ImportFacts{};
            input.facts.workbook = workbook;
        }
    }
    (*children)[i] = 0;
    --*running;
}

void runBatch(const CliOptions &options, std::vector<ResultInput> *inputs)
{
    std::vector<long> children(inputs->size(), 0);
    std::vector<int> factsFiles(inputs->size(), -1);
    /* A progress line is readable only while one import runs at a time. */
    BatchJobs jobs = {&options, inputs, std::min<size_t>(options.jobs, inputs->size()) == 1};
    /* A child started again imports what this process collected, and
       learns what an earlier file saved (savedByEarlier) from it too. */
    char err[ERROR_TEXT_SIZE];
    Batch *batch = batchBegin(err);
    if (batch && batchGive(batch, batchJobsText(*inputs), err, nullptr) < 0) {
        batchEnd(batch);
        batch = nullptr;
    }
    if (!batch) {
        for (ResultInput &input : *inputs) {
            input.facts.error = err;
            fileMessage(input.name, input.facts.error.c_str());
            input.status = EXIT_FAILED;
            if (wantsFacts(options))
                collectFacts(&input, -1);
        }
        return;
    }
    int running = 0;
    BatchOrder order = batchOrder(*inputs);
    for (;;) {
        int next;
        while (running < options.jobs && (next = nextStartable(*inputs, children, &order)) >= 0) {
            ResultInput &input = (*inputs)[next];
            input.savedByEarlier = savedByEarlier(*inputs, order, (size_t)next, options);
            ErrorKind kind = ERROR_OTHER;
            long id = -1;
            if (input.savedByEarlier.empty() || batchGive(batch, batchJobsText(*inputs), err, &kind) == 0)
                id = startImport(batch, &jobs, next, &factsFiles[next], options.force && order.sharedTarget[next],
                                 err, &kind);
            /* Tried again when a running child has ended, which gives its
               memory, descriptors and process back. */
            if (id < 0 && kind == ERROR_OUT_OF_MEMORY && running > 0)
                break;
            if (id < 0) {
                input.facts.error = err;
                fileMessage(input.name, input.facts.error.c_str());
                input.status = EXIT_FAILED;
                if (wantsFacts(options))
                    collectFacts(&input, -1);
                continue;
            }
            children[next] = id;
            running++;
        }
        if (running == 0)
            break;
        ChildEnd end;
        if (waitChild(batch, &end) < 0) { /* the children are gone: cannot happen */
            for (size_t i = 0; i < inputs->size(); i++)
                if (children[i] > 0)
                    (*inputs)[i].status = EXIT_FAILED;
            break;
        }
        if (end.stopSignal)
            stopBatch(batch, end.stopSignal, PROGRAM_NAME);
        childEnded(options, end, inputs, &children, &factsFiles, &running);
    }
    batchEnd(batch);
}

void printSummary(const std::vector<ResultInput> &inputs)
{
    size_t imported = std::count_if(inputs.begin(), inputs.end(),
                                    [](const ResultInput &input) { return input.status == EXIT_IMPORTED; });
    fprintf(stderr, "%zu file%s: %zu imported, %zu failed\n", inputs.size(), inputs.size() == 1 ? "" : "s",
            imported, inputs.size() - imported);
}

int reportMissingLimits(const std::vector<ResultInput> &inputs)
{
    int missing = 0;
    for (const ResultInput &input : inputs) {
        /* The reasons in the order they first occur, with their counts. */
        std::vector<std::pair<std::string, int>> reasons;
        for (const RunFacts &run : input.facts.runs) {
            if (!isMissingLimit(run.lookup.outcome))
                continue;
            missing++;
            auto same = std::find_if(reasons.begin(), reasons.end(), [&](const std::pair<std::string, int> &r) {
                return r.first == run.lookup.reason;
            });
            if (same == reasons.end())
                reasons.push_back({run.lookup.reason, 1});
            else
                same->second++;
        }
        for (const auto &reason : reasons)
            fprintf(stderr, PROGRAM_NAME ": %s: no limit for %d %s: %s\n",
                    shownText(input.name.c_str(), 0).c_str(), reason.second, reason.second == 1 ? "run" : "runs",
                    shownText(reason.first.c_str(), 0).c_str());
    }
    return missing;
}

int optionsGate(const CliOptions &options)
{
    return options.strictWorse ? GATE_WORSE : GATE_REGRESSIONS;
}

/* Whether a run of facts fails gate. */
static int gateFailed(const ImportFacts &facts, int gate)
{
    for (const std::vector<RunFacts> *runs : {&facts.runs, &facts.missing})
        for (const RunFacts &run : *runs)
            if (failsGate(run, gate))
                return 1;
    return 0;
}

int runExitStatus(const CliOptions &options, const std::vector<ResultInput> &inputs, const Baseline &baseline,
                  int collectStatus)
{
    int status = collectStatus;
    for (const ResultInput &input : inputs)
        status = std::max(status, input.status);
    if (status != EXIT_IMPORTED || (!options.strict && !options.strictRegressions))
        return status;
    int gate = optionsGate(options);
    if (options.strictRegressions)
        for (const ImportFacts &facts : baseline.unpaired)
            if (gateFailed(facts, gate))
                return EXIT_VERDICT_FAIL;
    for (const ResultInput &input : inputs) {
        if (options.strictRegressions && gateFailed(input.facts, gate))
            return EXIT_VERDICT_FAIL;
        if (options.strict)
            for (const RunFacts &run : input.facts.runs)
                if (run.verdict == VERDICT_FAIL || isMissingLimit(run.lookup.outcome))
                    return EXIT_VERDICT_FAIL;
    }
    return status;
}
