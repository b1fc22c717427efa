/*
 * A batch of imports: one child process per result file, at most --jobs at
 * a time. The import keeps program-wide state and changes the working
 * directory, so each file gets a fresh copy of the program to run in, and a
 * child that fails or crashes takes no other file with it. The parent only
 * schedules, waits and keeps each file's outcome, with its facts when the
 * reports or --strict need them.
 */
#include "cli/cli.h"

#include "g168/g168.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

/* The first pending input that may start now: none before it with the same
   workbook target is pending or running. Returns its index, or -1. */
static int nextStartable(const std::vector<ResultInput> &inputs, const std::vector<pid_t> &children)
{
    for (size_t i = 0; i < inputs.size(); i++) {
        if (inputs[i].status >= 0 || children[i] > 0)
            continue;
        int blocked = 0;
        for (size_t j = 0; j < i && !blocked; j++)
            blocked = inputs[j].status < 0 && inputs[j].target == inputs[i].target;
        if (!blocked)
            return (int)i;
    }
    return -1;
}

/* Starts the import of input in a child, which leaves its facts in the
   memory file *factsFile when the run wants them (-1 otherwise). Returns
   its pid, or -1 with the reason on standard error and in input's facts. */
static pid_t startImport(const CliOptions &options, ResultInput *input, int progress, int *factsFile)
{
    *factsFile = wantsFacts(options) ? memfd_create("kovan-facts", MFD_CLOEXEC) : -1;
    pid_t pid = -1;
    /* The child times its own import; this start stands when it leaves
       no facts. */
    input->facts.started = wallClock();
    if (!wantsFacts(options) || *factsFile >= 0) {
        fflush(nullptr); /* nothing buffered may be written twice */
        pid = fork();
    }
    if (pid == 0) {
        std::string prefix = input->name + ": ";
        importTimed(options, input, prefix.c_str(), progress);
        if (*factsFile >= 0) {
            keepFacts(input);
            sendFacts(*factsFile, *input);
        }
        _exit(input->status);
    }
    if (pid < 0) {
        input->facts.error = strerror(errno);
        fprintf(stderr, PROGRAM_NAME ": %s: %s\n", input->name.c_str(), input->facts.error.c_str());
        if (*factsFile >= 0)
            close(*factsFile);
        *factsFile = -1;
    }
    return pid;
}

/* An input's status from how its child ended; a child killed by a signal
   failed, and the signal is named. */
static int childStatus(ResultInput *input, int waitStatus)
{
    if (WIFEXITED(waitStatus)) {
        int code = WEXITSTATUS(waitStatus);
        return code <= EXIT_USAGE ? code : EXIT_FAILED;
    }
    input->facts.error = WIFSIGNALED(waitStatus) ? strsignal(WTERMSIG(waitStatus)) : "ended abnormally";
    fprintf(stderr, PROGRAM_NAME ": %s: %s\n", input->name.c_str(), input->facts.error.c_str());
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
        fprintf(stderr, PROGRAM_NAME ": %s: %s\n", input->name.c_str(), input->facts.error.c_str());
        input->status = EXIT_FAILED;
    } else if (input->facts.error.empty()) {
        input->facts.error = "the import failed";
    }
}

void runBatch(const CliOptions &options, std::vector<ResultInput> *inputs)
{
    std::vector<pid_t> children(inputs->size(), 0);
    std::vector<int> factsFiles(inputs->size(), -1);
    /* A progress line is readable only while one import runs at a time. */
    int progress = std::min<size_t>(options.jobs, inputs->size()) == 1;
    int running = 0;
    for (;;) {
        int next;
        while (running < options.jobs && (next = nextStartable(*inputs, children)) >= 0) {
            ResultInput &input = (*inputs)[next];
            pid_t pid = startImport(options, &input, progress, &factsFiles[next]);
            if (pid < 0) {
                input.status = EXIT_FAILED;
                if (wantsFacts(options))
                    collectFacts(&input, -1);
                continue;
            }
            children[next] = pid;
            running++;
        }
        if (running == 0)
            return;
        int waitStatus;
        pid_t pid = waitpid(-1, &waitStatus, 0);
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid < 0) { /* the children are gone (cannot happen while running > 0) */
            for (size_t i = 0; i < inputs->size(); i++)
                if (children[i] > 0)
                    (*inputs)[i].status = EXIT_FAILED;
            return;
        }
        for (size_t i = 0; i < inputs->size(); i++)
            if (children[i] == pid) {
                ResultInput &input = (*inputs)[i];
                input.status = childStatus(&input, waitStatus);
                if (factsFiles[i] >= 0) {
                    collectFacts(&input, factsFiles[i]);
                    close(factsFiles[i]);
                    factsFiles[i] = -1;
                }
                children[i] = 0;
                running--;
            }
    }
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
            fprintf(stderr, PROGRAM_NAME ": %s: no limit for %d %s: %s\n", input.name.c_str(), reason.second,
                    reason.second == 1 ? "run" : "runs", reason.first.c_str());
    }
    return missing;
}

int runExitStatus(const CliOptions &options, const std::vector<ResultInput> &inputs, int collectStatus)
{
    int status = collectStatus;
    for (const ResultInput &input : inputs)
        status = std::max(status, input.status);
    if (status != EXIT_IMPORTED || !options.strict)
        return status;
    for (const ResultInput &input : inputs)
        for (const RunFacts &run : input.facts.runs)
            if (run.verdict == VERDICT_FAIL || isMissingLimit(run.lookup.outcome))
                return EXIT_VERDICT_FAIL;
    return status;
}
