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
 * The parent owns its children: SIGINT, SIGTERM and SIGHUP sent to it are
 * passed on to every running child, and the batch ends with no report;
 * a child ends with its parent, even one killed by SIGKILL. A child keeps
 * none of the parent's descriptors but the standard streams while it
 * imports, so that it needs no more descriptors than a single import does
 * and many jobs under a low descriptor limit still run: its facts file,
 * which the parent holds, it opens only once its import has ended.
 */
#include "cli/cli.h"

#include "platform/files/files.h"

#include "g168/g168.h"
#include "platform/files/texts.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

/* The signals a batch passes on to its children before it ends. */
static const int FORWARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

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

/* Closes every descriptor of the process above the standard streams but
   keep (-1 for none). close_range needs Linux 5.9; before it, each
   possible number is closed. */
static void closeOtherDescriptors(int keep)
{
    unsigned first = 3;
    if (keep >= 3) {
        if (keep > 3 && close_range(3, keep - 1, 0) != 0)
            first = (unsigned)-1;
        else
            first = keep + 1;
    }
    if (first != (unsigned)-1 && close_range(first, ~0U, 0) == 0)
        return;
    struct rlimit limit;
    int top =
        getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? (int)limit.rlim_cur : 65536;
    for (int fd = 3; fd < top; fd++)
        if (fd != keep)
            close(fd);
}

/* Runs the import of input in the child just forked from parent, with the
   signal mask the batch started with, and ends the child. */
[[noreturn]] static void runChild(const CliOptions &options, ResultInput *input, int progress, int factsFile,
                                  pid_t parent, const sigset_t *startMask)
{
    /* The parent may have died before this was set: then it has already
       been reparented, and no signal will come. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(EXIT_FAILED);
    sigprocmask(SIG_SETMASK, startMask, nullptr);
    closeOtherDescriptors(-1);
    /* The parent's descriptor of the facts file, reopened by this name. */
    std::string factsPath = "/proc/" + std::to_string(parent) + "/fd/" + std::to_string(factsFile);
    try {
        std::vector<char> shown(SHOWN_NAME_SIZE);
        std::string prefix = std::string(ShownName(input->name.c_str(), shown.data(), SHOWN_NAME_SIZE)) + ": ";
        importTimed(options, input, prefix.c_str(), progress);
        int facts = factsFile >= 0 ? open(factsPath.c_str(), O_WRONLY | O_CLOEXEC) : -1;
        if (facts >= 0) {
            keepFacts(input);
            sendFacts(facts, *input);
            close(facts);
        }
    } catch (const std::bad_alloc &) {
        fileMessage(input->name, "out of memory");
        _exit(EXIT_FAILED);
    }
    _exit(input->status);
}

/* Starts the import of input in a child, which leaves its facts in the
   memory file *factsFile when the run wants them (-1 otherwise). Returns
   its pid, or -1 with errno set and no file left open. */
static pid_t startImport(const CliOptions &options, ResultInput *input, int progress, int *factsFile,
                         const sigset_t *startMask)
{
    *factsFile = wantsFacts(options) ? memfd_create("kovan-facts", MFD_CLOEXEC) : -1;
    if (wantsFacts(options) && *factsFile < 0)
        return -1;
    /* The child times its own import; this start stands when it leaves
       no facts. */
    input->facts.started = wallClock();
    fflush(nullptr); /* nothing buffered may be written twice */
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0)
        runChild(options, input, progress, *factsFile, parent, startMask);
    if (pid < 0 && *factsFile >= 0) {
        int error = errno;
        close(*factsFile);
        *factsFile = -1;
        errno = error;
    }
    return pid;
}

/* Whether a child could not start for want of descriptors or processes,
   which one that ends gives back. */
static int outOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == EAGAIN;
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

/* Passes sig on to every running child, waits for them all and ends the
   batch with 128 + sig, writing no report. */
[[noreturn]] static void endOnSignal(int sig, const std::vector<pid_t> &children)
{
    for (pid_t child : children)
        if (child > 0)
            kill(child, sig);
    for (pid_t child : children)
        if (child > 0)
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
                ;
    fprintf(stderr, PROGRAM_NAME ": %s: the batch was stopped\n", strsignal(sig));
    _exit(128 + sig);
}

/* Ends the child of pid that the batch was waiting for. */
static void childEnded(pid_t pid, int waitStatus, std::vector<ResultInput> *inputs, std::vector<pid_t> *children,
                       std::vector<int> *factsFiles, int *running)
{
    for (size_t i = 0; i < inputs->size(); i++)
        if ((*children)[i] == pid) {
            ResultInput &input = (*inputs)[i];
            input.status = childStatus(&input, waitStatus);
            if ((*factsFiles)[i] >= 0) {
                collectFacts(&input, (*factsFiles)[i]);
                close((*factsFiles)[i]);
                (*factsFiles)[i] = -1;
            }
            (*children)[i] = 0;
            --*running;
        }
}

void runBatch(const CliOptions &options, std::vector<ResultInput> *inputs)
{
    std::vector<pid_t> children(inputs->size(), 0);
    std::vector<int> factsFiles(inputs->size(), -1);
    /* A progress line is readable only while one import runs at a time. */
    int progress = std::min<size_t>(options.jobs, inputs->size()) == 1;
    /* The batch waits for its children and for the signals it passes on
       together: they are blocked and taken with sigwaitinfo, so none comes
       between a look and a wait. A signal the batch was started ignoring
       (a background job's SIGINT) stays ignored, for the children too. */
    sigset_t waited, startMask;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    for (int sig : FORWARDED_SIGNALS) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaddset(&waited, sig);
    }
    sigprocmask(SIG_BLOCK, &waited, &startMask);
    int running = 0;
    for (;;) {
        int next;
        while (running < options.jobs && (next = nextStartable(*inputs, children)) >= 0) {
            ResultInput &input = (*inputs)[next];
            pid_t pid = startImport(options, &input, progress, &factsFiles[next], &startMask);
            if (pid < 0 && outOfResources(errno) && running > 0)
                break; /* tried again when a running child has ended */
            if (pid < 0) {
                input.facts.error = strerror(errno);
                fileMessage(input.name, input.facts.error.c_str());
                input.status = EXIT_FAILED;
                if (wantsFacts(options))
                    collectFacts(&input, -1);
                continue;
            }
            children[next] = pid;
            running++;
        }
        if (running == 0)
            break;
        siginfo_t info;
        int sig = sigwaitinfo(&waited, &info);
        if (sig > 0 && sig != SIGCHLD)
            endOnSignal(sig, children);
        int waitStatus;
        pid_t pid;
        while ((pid = waitpid(-1, &waitStatus, WNOHANG)) > 0)
            childEnded(pid, waitStatus, inputs, &children, &factsFiles, &running);
        if (pid < 0 && errno == ECHILD && running > 0) { /* the children are gone: cannot happen */
            for (size_t i = 0; i < inputs->size(); i++)
                if (children[i] > 0)
                    (*inputs)[i].status = EXIT_FAILED;
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &startMask, nullptr);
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
