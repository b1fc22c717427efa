/*
 * A batch of imports: one child process per result file, at most --jobs at
 * a time. The import keeps program-wide state and changes the working
 * directory, so each file gets a fresh copy of the program to run in, and a
 * child that fails or crashes takes no other file with it. The parent only
 * schedules, waits and keeps each file's outcome.
 */
#include "app/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

/* Starts the import of input in a child. Returns its pid, or -1 with the
   reason on standard error. */
static pid_t startImport(const CliOptions &options, const ResultInput &input, int progress)
{
    fflush(nullptr); /* nothing buffered may be written twice */
    pid_t pid = fork();
    if (pid == 0) {
        std::string prefix = input.name + ": ";
        _exit(importResultFile(options, input, prefix.c_str(), progress));
    }
    if (pid < 0)
        fprintf(stderr, PROGRAM_NAME ": %s: %s\n", input.name.c_str(), strerror(errno));
    return pid;
}

/* An input's status from how its child ended; a child killed by a signal
   failed, and the signal is named. */
static int childStatus(const ResultInput &input, int waitStatus)
{
    if (WIFEXITED(waitStatus)) {
        int code = WEXITSTATUS(waitStatus);
        return code <= EXIT_USAGE ? code : EXIT_FAILED;
    }
    fprintf(stderr, PROGRAM_NAME ": %s: %s\n", input.name.c_str(),
            WIFSIGNALED(waitStatus) ? strsignal(WTERMSIG(waitStatus)) : "ended abnormally");
    return EXIT_FAILED;
}

void runBatch(const CliOptions &options, std::vector<ResultInput> *inputs)
{
    std::vector<pid_t> children(inputs->size(), 0);
    /* A progress line is readable only while one import runs at a time. */
    int progress = std::min<size_t>(options.jobs, inputs->size()) == 1;
    int running = 0;
    for (;;) {
        int next;
        while (running < options.jobs && (next = nextStartable(*inputs, children)) >= 0) {
            pid_t pid = startImport(options, (*inputs)[next], progress);
            if (pid < 0) {
                (*inputs)[next].status = EXIT_FAILED;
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
                (*inputs)[i].status = childStatus((*inputs)[i], waitStatus);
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

int runExitStatus(const std::vector<ResultInput> &inputs, int collectStatus)
{
    int status = collectStatus;
    for (const ResultInput &input : inputs)
        status = std::max(status, input.status);
    return status;
}
