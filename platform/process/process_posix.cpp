/*
 * POSIX implementation of the process room. A batch's child is a fork of
 * the parent, so it runs its job with the parent's state as it was at the
 * fork; it ends with its parent (PR_SET_PDEATHSIG), even one killed by
 * SIGKILL. The parent takes its children's ends and the stop requests
 * (SIGINT, SIGTERM, SIGHUP) it passes on to them together, blocked and
 * taken with sigwaitinfo, so that none comes between a look and a wait. A
 * child's facts file is a memory file (memfd) the parent holds; the child
 * reopens it through /proc once its import has ended, so that it needs no
 * more descriptors than a single import does while it imports.
 */
#include "platform/process/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <malloc.h>
#include <map>
#include <new>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* The signals a batch passes on to its children before it ends. */
static const int FORWARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

int processStartup(void)
{
    /* open takes the lowest free number, which is the closed one. */
    int outputClosed = 0;
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            outputClosed |= fd == STDOUT_FILENO;
            open("/dev/null", O_RDWR);
        }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    return outputClosed;
}

int processorCount(void)
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 1)
        return CPU_COUNT(&allowed);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n >= 1 && n <= INT_MAX ? (int)n : 1;
}

int defaultWriterThreads(void)
{
    return processorCount();
}

std::string hostName(void)
{
    char host[HOST_NAME_MAX + 1];
    if (gethostname(host, sizeof host) != 0)
        return "";
    host[HOST_NAME_MAX] = '\0';
    return host;
}

int randomBytes(void *bytes, size_t size)
{
    return getrandom(bytes, size, 0) == (ssize_t)size ? 0 : -1;
}

long processId(void)
{
    return (long)getpid();
}

int isTerminal(int fd)
{
    return isatty(fd);
}

size_t terminalColumns(int fd)
{
    struct winsize size;
    return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

/* glibc's LC_PAPER gives the paper's size in millimetres; a locale of its
   own keeps the program's locale as it is. */
int localePaperIsLetter(void)
{
    locale_t paper = newlocale(LC_PAPER_MASK, "", (locale_t)0);
    if (paper == (locale_t)0)
        return 0;
    union {
        const char *string;
        unsigned word;
    } height, width;
    height.string = nl_langinfo_l(_NL_PAPER_HEIGHT, paper);
    width.string = nl_langinfo_l(_NL_PAPER_WIDTH, paper);
    freelocale(paper);
    return width.word == 216 && height.word == 279;
}

void releaseFreeMemory(void)
{
    malloc_trim(0);
}

std::string programFolder(void)
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "";
    exe[n] = '\0';
    std::string path(exe);
    return path.substr(0, path.rfind('/') + 1);
}

struct Batch {
    sigset_t waited;              /* SIGCHLD and the stop requests the batch takes */
    sigset_t startMask;           /* the signal mask before the batch, the children's */
    std::map<pid_t, int> running; /* the running children's jobs */
};

Batch *batchBegin(char *err)
{
    Batch *batch = new (std::nothrow) Batch;
    if (!batch) {
        systemError(err, nullptr, ENOMEM);
        return nullptr;
    }
    /* A signal the batch was started ignoring (a background job's SIGINT)
       stays ignored, for the children too. */
    sigemptyset(&batch->waited);
    sigaddset(&batch->waited, SIGCHLD);
    for (int sig : FORWARDED_SIGNALS) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaddset(&batch->waited, sig);
    }
    sigprocmask(SIG_BLOCK, &batch->waited, &batch->startMask);
    return batch;
}

void batchEnd(Batch *batch)
{
    sigprocmask(SIG_SETMASK, &batch->startMask, nullptr);
    delete batch;
}

int openFactsFile(char *err, ErrorKind *kind)
{
    int fd = memfd_create("kovan-facts", MFD_CLOEXEC);
    return fd >= 0 ? fd : systemError(err, kind, errno);
}

/* Closes every descriptor of the process above the standard streams.
   close_range needs Linux 5.9; before it, each possible number is
   closed. */
static void closeOtherDescriptors(void)
{
    if (close_range(3, ~0U, 0) == 0)
        return;
    struct rlimit limit;
    int top =
        getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? (int)limit.rlim_cur : 65536;
    for (int fd = 3; fd < top; fd++)
        close(fd);
}

long startChild(Batch *batch, ChildRun run, void *context, int job, int factsFd, char *err, ErrorKind *kind)
{
    fflush(nullptr); /* nothing buffered may be written twice */
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        /* The parent may have died before this was set: then it has
           already been reparented, and no signal will come. */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        sigprocmask(SIG_SETMASK, &batch->startMask, nullptr);
        closeOtherDescriptors();
        long long facts = factsFd >= 0 ? (long long)parent << 32 | factsFd : -1;
        _exit(run(context, job, facts));
    }
    if (pid < 0)
        return systemError(err, kind, errno);
    try {
        batch->running[pid] = job;
    } catch (const std::bad_alloc &) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return systemError(err, kind, ENOMEM);
    }
    return pid;
}

int openChildFacts(long long facts)
{
    if (facts < 0)
        return -1;
    /* The parent's descriptor of the facts file, reopened by this name. */
    std::string path = "/proc/" + std::to_string(facts >> 32) + "/fd/" + std::to_string((int)(facts & 0xffffffff));
    return open(path.c_str(), O_WRONLY | O_CLOEXEC);
}

int waitChild(Batch *batch, ChildEnd *end)
{
    for (;;) {
        int waitStatus;
        pid_t pid = waitpid(-1, &waitStatus, WNOHANG);
        if (pid > 0) {
            auto found = batch->running.find(pid);
            if (found == batch->running.end())
                continue;
            *end = ChildEnd();
            end->job = found->second;
            batch->running.erase(found);
            end->exited = WIFEXITED(waitStatus);
            if (end->exited)
                end->status = WEXITSTATUS(waitStatus);
            else
                end->why = WIFSIGNALED(waitStatus) ? strsignal(WTERMSIG(waitStatus)) : "ended abnormally";
            return 0;
        }
        if (pid < 0 && errno != EINTR)
            return -1;
        if (pid < 0)
            continue;
        siginfo_t info;
        int sig = sigwaitinfo(&batch->waited, &info);
        if (sig > 0 && sig != SIGCHLD) {
            *end = ChildEnd();
            end->stopSignal = sig;
            return 0;
        }
    }
}

void stopBatch(Batch *batch, int sig, const char *program)
{
    for (const auto &child : batch->running)
        kill(child.first, sig);
    for (const auto &child : batch->running)
        while (waitpid(child.first, nullptr, 0) < 0 && errno == EINTR)
            ;
    fprintf(stderr, "%s: %s: the batch was stopped\n", program, strsignal(sig));
    _exit(128 + sig);
}

struct StopHold {
    sigset_t held;   /* the stop requests held */
    sigset_t before; /* the mask before the hold */
};

StopHold *holdStopRequests(void)
{
    StopHold *hold = new (std::nothrow) StopHold;
    if (!hold)
        return nullptr;
    sigemptyset(&hold->held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaddset(&hold->held, sig);
    }
    if (sigprocmask(SIG_BLOCK, &hold->held, &hold->before) != 0) {
        delete hold;
        return nullptr;
    }
    return hold;
}

int releaseStopRequests(StopHold *hold)
{
    if (!hold)
        return 0;
    /* Every request that came is taken; the first one counts. */
    int first = 0, sig;
    struct timespec now = {0, 0};
    while ((sig = sigtimedwait(&hold->held, nullptr, &now)) > 0)
        if (first == 0)
            first = sig;
    sigprocmask(SIG_SETMASK, &hold->before, nullptr);
    delete hold;
    return first;
}

void endOnStopRequest(int sig, const char *program, const char *what)
{
    fprintf(stderr, "%s: %s: %s\n", program, strsignal(sig), what);
    _exit(128 + sig);
}

int batchGive(Batch *batch, const std::string &given, char *err, ErrorKind *kind)
{
    (void)batch;
    (void)given;
    (void)err;
    (void)kind;
    return 0;
}

int batchChildRole(int *argc, char ***argv, int *job, long long *facts, std::string *given, char *err)
{
    (void)argc;
    (void)argv;
    (void)job;
    (void)facts;
    (void)given;
    (void)err;
    return 0;
}

void runBatchChild(ChildRun run, void *context, int job, long long facts)
{
    _exit(run(context, job, facts));
}
