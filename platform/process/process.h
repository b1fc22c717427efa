/*
 * The process and its children: what kovan-report needs of the system
 * besides files. The start-up that keeps a report from ever stopping an
 * import, the facts of the machine (processors, host name, a terminal's
 * width, random bytes), and the batch's child processes: started --jobs at
 * a time, each handing its facts back through a file without a name that
 * the parent holds, all of them ending with their parent, a stop request
 * (Ctrl+C, SIGINT, SIGTERM, SIGHUP) passed on to every one.
 *
 * POSIX forks: the child runs its job in a copy of the parent. Windows has
 * no fork: the program is started again with the parent's arguments and a
 * first argument that names the job (see batchChildRole), and its main runs
 * the same job from them and from what the parent gave (batchGive). Each system's implementation is its own file.
 */
#ifndef KOVAN_PLATFORM_PROCESS_H
#define KOVAN_PLATFORM_PROCESS_H

#include "platform/files/error.h"

#include <stddef.h>

#include <string>

/* Makes the process safe to report from, first thing in main: closed
   standard streams reopened on the null device (so that no file opened
   later takes their numbers), a broken pipe or a file-size limit a write
   error rather than the end of the process, standard output in binary mode
   (a JSON report to "-" gets no carriage returns). Returns 1 when standard
   output was closed, else 0. */
int processStartup(void);

/* The processors this process may run on, as nproc counts them: a CI job
   confined to two of a machine's processors gets two. At least 1. */
int processorCount(void);

/* The number of threads the workbook writer uses when nothing else is
   asked: the processors on Linux; on Windows at most 4, the count that
   was fastest under Wine (see the README). At least 1. */
int defaultWriterThreads(void);

/* This machine's name, "" when it has none that can be read. */
std::string hostName(void);

/* Fills bytes with size bytes from the system's random source. Returns 0,
   or -1 (bytes then undefined) when it cannot. */
int randomBytes(void *bytes, size_t size);

/* This process's id. */
long processId(void);

/* Whether fd (0, 1 or 2) is a terminal, and its width in columns (0 when
   unknown). */
int isTerminal(int fd);
size_t terminalColumns(int fd);

/* Whether the user's locale prints on US Letter paper (else A4): LC_PAPER
   on Linux, the user's locale's paper size on Windows. Returns 1 or 0. */
int localePaperIsLetter(void);

/* Gives the heap's free memory back to the system (malloc_trim on Linux,
   _heapmin on Windows). */
void releaseFreeMemory(void);

/* The folder of the running program, with its trailing separator, "" when
   it cannot be told: where its data files are looked for. */
std::string programFolder(void);

/*
 * The batch's children.
 */

/* What a child runs: the import of job number `job`. facts names the
   parent's facts file (-1 when the parent wants none), which the child
   opens with openChildFacts once its import has ended. Returns the child's
   exit status. */
typedef int (*ChildRun)(void *context, int job, long long facts);

/* How a child ended, or why waitChild returned instead. */
typedef struct ChildEnd {
    int job = -1;       /* the job it ran */
    int exited = 0;     /* 1: it exited with status; 0: it was killed or crashed, why says how */
    int status = 0;     /* its exit status */
    std::string why;    /* how it was killed: "Killed", "Segmentation fault", "access violation" ... */
    int stopSignal = 0; /* set instead when a stop request came: the signal (SIGINT for Ctrl+C) */
} ChildEnd;

/* The running children of a batch. */
typedef struct Batch Batch;

/* Begins a batch: stop requests are held from here on, for waitChild to
   take. Every child started runs as the program did before (stop requests
   then reach it as they came). Returns the batch, or null with the reason
   in err. */
Batch *batchBegin(char *err);

/* Gives the children started from here on the bytes given, the parent's
   account of the jobs (its inputs as it collected them), for
   batchChildRole to hand back: a child started again (Windows) has none
   of the parent's memory, and a folder read again may have changed since.
   A forked child has the parent's memory: there it does nothing. Called
   again, the later bytes go to the children started after it. Returns 0,
   or -1 with the reason in err and its kind in *kind (the earlier bytes
   then still stand). */
int batchGive(Batch *batch, const std::string &given, char *err, ErrorKind *kind);

/* Ends a batch whose children have all ended, and frees it. */
void batchEnd(Batch *batch);

/* A file without a name for a child's facts, open for reading and
   writing: the parent holds it, the child writes it, the parent reads it
   once the child has ended. Returns a descriptor, or -1 with the reason in
   err and its kind in *kind (ERROR_OUT_OF_MEMORY: descriptors ran out). */
int openFactsFile(char *err, ErrorKind *kind);

/* Starts a child that runs run(context, job, facts), facts naming factsFd
   (-1 for none) to the child. The child keeps nothing open of the
   parent's but the standard streams. Returns an id above 0, or -1 with the
   reason in err, its kind in *kind (ERROR_OUT_OF_MEMORY: memory,
   descriptors or processes ran out) and nothing started. */
long startChild(Batch *batch, ChildRun run, void *context, int job, int factsFd, char *err, ErrorKind *kind);

/* In a child: opens the facts file its parent named as facts, for
   writing. Returns a descriptor, or -1. */
int openChildFacts(long long facts);

/* Waits until a child has ended or a stop request came, and says which in
   *end. Returns 0, or -1 when no child is left to wait for. */
int waitChild(Batch *batch, ChildEnd *end);

/* Passes the stop request sig on to every running child, waits for them
   all, says "<program>: <signal name>: the batch was stopped" on standard
   error and ends the process with status 128 + sig, writing nothing else. */
[[noreturn]] void stopBatch(Batch *batch, int sig, const char *program);

/* A step that a stop request must not cut in two: the writing of a run's
   reports, which are one set. */
typedef struct StopHold StopHold;

/* Holds the stop requests (SIGINT, SIGTERM and SIGHUP that the process was
   not started ignoring; Ctrl+C on Windows) from here on. Returns the hold,
   or null when they cannot be held (then they come as ever). */
StopHold *holdStopRequests(void);

/* Ends the hold and frees it. Returns the signal of a stop request that
   came meanwhile, taken so that it does not end the process (the caller
   ends as it asked, with endOnStopRequest), or 0 for none. */
int releaseStopRequests(StopHold *hold);

/* Says "<program>: <signal name>: <what>" on standard error and ends the
   process with status 128 + sig. */
[[noreturn]] void endOnStopRequest(int sig, const char *program, const char *what);

/* Whether this process is a batch's child started again by its parent
   (Windows): then argv[1] names its job, facts file and the bytes of
   batchGive, and is taken out of *argc and *argv. Returns 1 with *job,
   *facts and *given set (given empty when the parent gave none), -1 when
   it is a child but the given bytes cannot be read (the reason in err), else 0
   (always 0 where children are forked). The program then reads the
   remaining arguments as its parent did and runs the job with
   runBatchChild. */
int batchChildRole(int *argc, char ***argv, int *job, long long *facts, std::string *given, char *err);

/* Runs run(context, job, facts) in a child started again, and ends the
   process with its status. */
[[noreturn]] void runBatchChild(ChildRun run, void *context, int job, long long facts);

#endif
