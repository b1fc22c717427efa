/*
 * Windows implementation of the process room. Windows cannot fork, so a
 * batch's child is this program started again (CreateProcessW) with the
 * parent's own command line and a first argument,
 * --batch-child=JOB:FACTS:GIVEN, that names its job, the handle of its
 * facts file and the handle of the file of what the parent gave
 * (batchGive: its inputs as collected, so that the child never reads a
 * folder again); the child reads the rest as the parent did and runs the
 * one job (batchChildRole). Both are temporary files that the system
 * deletes once the last handle to them is closed, their handles the only
 * ones the child inherits besides the standard streams. A file, not the
 * command line: the command line has a length limit that the parent's own
 * arguments may already take, and a file needs no quoting.
 *
 * The children run in a Job object that kills them when the parent's
 * handle to it closes, so that they end with the parent however it ends.
 * A child that crashes ends at once (no error dialog) and fails its file
 * alone. Ctrl+C (and the console being closed) reaches the parent's
 * handler, which wakes the batch as SIGINT does on Linux; the children,
 * on the same console, get the same Ctrl+C, and whatever is left of them
 * is ended with the Job.
 */
#include "platform/process/process.h"

#include "platform/files/files_win_private.h"

#include <windows.h>

#include <algorithm>
#include <bcrypt.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <map>
#include <new>
#include <string>
#include <vector>

#define MOST_WRITER_THREADS 4 /* the fastest count under Wine; see the README */
#define WAIT_SLICE_MS 50      /* how long one group of children is waited on when there are many */
#define CHILD_ARGUMENT "--batch-child="

/* A stop request that the console handler wakes the batch with: the
   signal it stands for, and the event set then. The handler runs on a
   thread of its own and has no other way to the batch. */
static volatile LONG stopRequest = 0;
static HANDLE stopEvent = nullptr;

int processStartup(void)
{
    /* Standard streams that have no handle (a program started without a
       console) are opened on NUL. */
    int outputClosed = 0;
    for (int fd = 0; fd <= 2; fd++) {
        intptr_t h = _get_osfhandle(fd);
        if (h != -1 && h != -2)
            continue;
        outputClosed |= fd == 1;
        int nul = _open("NUL", _O_RDWR | _O_BINARY);
        if (nul >= 0 && nul != fd) {
            _dup2(nul, fd);
            _close(nul);
        }
    }
    /* No carriage returns are added to what is written: a JSON report on
       standard output reads as on Linux. */
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    _fmode = _O_BINARY;
    return outputClosed;
}

int processorCount(void)
{
    DWORD_PTR process, system;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int n = 0;
        for (; process; process &= process - 1)
            n++;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors >= 1 ? (int)info.dwNumberOfProcessors : 1;
}

int defaultWriterThreads(void)
{
    int n = processorCount();
    return n < MOST_WRITER_THREADS ? n : MOST_WRITER_THREADS;
}

std::string hostName(void)
{
    wchar_t name[256];
    DWORD size = sizeof name / sizeof *name;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return "";
    return utf8Of(name, (int)size);
}

int randomBytes(void *bytes, size_t size)
{
    return BCryptGenRandom(nullptr, (PUCHAR)bytes, (ULONG)size, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 ? 0 : -1;
}

long processId(void)
{
    return (long)GetCurrentProcessId();
}

int isTerminal(int fd)
{
    /* _isatty says yes for NUL too: only a console has a console mode. */
    DWORD mode;
    return GetConsoleMode((HANDLE)_get_osfhandle(fd), &mode) ? 1 : 0;
}

size_t terminalColumns(int fd)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo((HANDLE)_get_osfhandle(fd), &info))
        return 0;
    return (size_t)(info.srWindow.Right - info.srWindow.Left + 1);
}

int localePaperIsLetter(void)
{
    DWORD paper = 0;
    if (!GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_IPAPERSIZE | LOCALE_RETURN_NUMBER, (LPWSTR)&paper,
                         sizeof paper / sizeof(wchar_t)))
        return 0;
    return paper == 1; /* DMPAPER_LETTER */
}

/* The program's own file, as the program writes paths. */
static std::wstring programFile(void)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), (DWORD)path.size());
        if (n == 0)
            return L"";
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void releaseFreeMemory(void)
{
    _heapmin();
}

std::string programFolder(void)
{
    std::string path = programPath(programFile().c_str());
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

namespace {
struct Child {
    HANDLE process;
    int job;
};
} // namespace

struct Batch {
    HANDLE job = nullptr;           /* the Job object the children run in; null when none could be made */
    HANDLE given = nullptr;         /* the file of batchGive's bytes; null before the first */
    std::map<DWORD, Child> running; /* by process id */
};

/* Takes the console's stop requests for the batch. */
static BOOL WINAPI consoleStop(DWORD event)
{
    LONG sig = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    InterlockedCompareExchange(&stopRequest, sig, 0);
    if (stopEvent)
        SetEvent(stopEvent);
    /* The close, log-off and shut-down events end the process when the
       handler returns: it waits for the batch to end its children. */
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

/* Fails with the reason of the Win32 call that failed last in err and
   its kind in *kind (either may be null). Returns -1. */
static int failCall(char *err, ErrorKind *kind)
{
    failWin32();
    return systemError(err, kind, errno);
}

Batch *batchBegin(char *err)
{
    Batch *batch = new (std::nothrow) Batch;
    if (!batch) {
        systemError(err, nullptr, ENOMEM);
        return nullptr;
    }
    if (!stopEvent)
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent) {
        failCall(err, nullptr);
        delete batch;
        return nullptr;
    }
    batch->job = CreateJobObjectW(nullptr, nullptr);
    if (batch->job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        SetInformationJobObject(batch->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    /* A crashing child shows no dialog that would keep it waiting; children
       take the error mode over. */
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetConsoleCtrlHandler(consoleStop, TRUE);
    return batch;
}

void batchEnd(Batch *batch)
{
    SetConsoleCtrlHandler(consoleStop, FALSE);
    for (auto &child : batch->running)
        CloseHandle(child.second.process);
    if (batch->job)
        CloseHandle(batch->job);
    if (batch->given)
        CloseHandle(batch->given);
    delete batch;
}

/* A temporary file, open for reading and writing, that the system deletes
   once its last handle is closed. Inheritable: a child reads or writes it
   through the same handle. Returns the handle, or null with the reason in
   err and its kind in *kind. */
static HANDLE temporaryFile(char *err, ErrorKind *kind)
{
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"kvf", 0, name)) {
        failCall(err, kind);
        return nullptr;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE h =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failCall(err, kind);
        DeleteFileW(name);
        return nullptr;
    }
    return h;
}

int batchGive(Batch *batch, const std::string &given, char *err, ErrorKind *kind)
{
    HANDLE h = temporaryFile(err, kind);
    if (!h)
        return -1;
    for (size_t done = 0; done < given.size();) {
        DWORD chunk = (DWORD)std::min<size_t>(given.size() - done, 1 << 20), wrote = 0;
        if (!WriteFile(h, given.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            int rc = failCall(err, kind);
            CloseHandle(h);
            return rc;
        }
        done += wrote;
    }
    /* The children started before keep the file they were given. */
    if (batch->given)
        CloseHandle(batch->given);
    batch->given = h;
    return 0;
}

int openFactsFile(char *err, ErrorKind *kind)
{
    HANDLE h = temporaryFile(err, kind);
    if (!h)
        return -1;
    int fd = _open_osfhandle((intptr_t)h, _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return systemError(err, kind, EMFILE);
    }
    return fd;
}

/* The program's command line with CHILD_ARGUMENT job:facts:given after the
   program's name: the rest as the parent was given it, quoting and all. */
static std::wstring childCommandLine(int job, long long facts, long long given)
{
    const wchar_t *line = GetCommandLineW();
    const wchar_t *rest = line;
    /* The program's name ends at its closing quote, or at the first blank. */
    if (*rest == L'"') {
        rest = wcschr(rest + 1, L'"');
        rest = rest ? rest + 1 : line + wcslen(line);
    } else {
        while (*rest && *rest != L' ' && *rest != L'\t')
            rest++;
    }
    std::wstring program = programFile();
    std::wstring argument =
        L" " CHILD_ARGUMENT + std::to_wstring(job) + L":" + std::to_wstring(facts) + L":" + std::to_wstring(given);
    return L"\"" + program + L"\"" + argument + rest;
}

long startChild(Batch *batch, ChildRun run, void *context, int job, int factsFd, char *err, ErrorKind *kind)
{
    (void)run;
    (void)context;
    fflush(nullptr);
    HANDLE facts = factsFd >= 0 ? (HANDLE)_get_osfhandle(factsFd) : nullptr;
    std::wstring line = childCommandLine(job, facts ? (long long)(intptr_t)facts : -1,
                                         batch->given ? (long long)(intptr_t)batch->given : -1);
    /* The child inherits the standard streams, its facts file and the
       given file, nothing else of the parent's. */
    HANDLE inherited[5];
    DWORD count = 0;
    HANDLE standard[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                          GetStdHandle(STD_ERROR_HANDLE)};
    for (HANDLE h : standard)
        if (h && h != INVALID_HANDLE_VALUE && SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            bool listed = false;
            for (DWORD i = 0; i < count; i++)
                listed |= inherited[i] == h;
            if (!listed)
                inherited[count++] = h;
        }
    if (facts)
        inherited[count++] = facts;
    if (batch->given)
        inherited[count++] = batch->given;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    LPPROC_THREAD_ATTRIBUTE_LIST list = (LPPROC_THREAD_ATTRIBUTE_LIST)attributes.data();
    STARTUPINFOEXW start = {};
    start.StartupInfo.cb = sizeof start;
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.StartupInfo.hStdInput = standard[0];
    start.StartupInfo.hStdOutput = standard[1];
    start.StartupInfo.hStdError = standard[2];
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (count > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      count * sizeof(HANDLE), nullptr, nullptr)) {
            start.lpAttributeList = list;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }
    PROCESS_INFORMATION info;
    BOOL made = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                               &start.StartupInfo, &info);
    if (start.lpAttributeList)
        DeleteProcThreadAttributeList(list);
    if (!made)
        return failCall(err, kind);
    if (batch->job)
        AssignProcessToJobObject(batch->job, info.hProcess);
    try {
        batch->running[info.dwProcessId] = Child{info.hProcess, job};
    } catch (const std::bad_alloc &) {
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return systemError(err, kind, ENOMEM);
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return (long)info.dwProcessId;
}

int openChildFacts(long long facts)
{
    if (facts < 0)
        return -1;
    return _open_osfhandle((intptr_t)facts, _O_WRONLY | _O_BINARY);
}

/* What an exit code at or above 0xC0000000 says: the exception that ended
   the process, as a person would name it. */
static std::string exceptionName(DWORD code)
{
    switch (code) {
    case 0xC0000005:
        return "access violation";
    case 0xC00000FD:
        return "stack overflow";
    case 0xC0000409:
        return "stack buffer overrun";
    case 0xC0000017:
        return "out of memory";
    case 0xC000013A:
        return "stopped by Ctrl+C";
    case 0xC0000094:
        return "integer division by zero";
    case 0xC000001D:
        return "illegal instruction";
    default: {
        char text[64];
        snprintf(text, sizeof text, "ended by exception 0x%08lX", (unsigned long)code);
        return text;
    }
    }
}

int waitChild(Batch *batch, ChildEnd *end)
{
    if (batch->running.empty())
        return -1;
    for (;;) {
        /* At most MAXIMUM_WAIT_OBJECTS at a time, the stop event among
           them: many children are waited on a group at a time. */
        std::vector<HANDLE> handles;
        std::vector<DWORD> ids;
        for (auto it = batch->running.begin(); it != batch->running.end(); ++it) {
            handles.push_back(it->second.process);
            ids.push_back(it->first);
        }
        for (size_t first = 0; first < handles.size(); first += MAXIMUM_WAIT_OBJECTS - 1) {
            size_t n = std::min<size_t>(handles.size() - first, MAXIMUM_WAIT_OBJECTS - 1);
            std::vector<HANDLE> group(handles.begin() + (ptrdiff_t)first,
                                      handles.begin() + (ptrdiff_t)(first + n));
            group.push_back(stopEvent);
            DWORD timeout = handles.size() < MAXIMUM_WAIT_OBJECTS ? INFINITE : WAIT_SLICE_MS;
            DWORD got = WaitForMultipleObjects((DWORD)group.size(), group.data(), FALSE, timeout);
            if (got == WAIT_TIMEOUT)
                continue;
            if (got == WAIT_FAILED)
                return failWin32();
            size_t index = got - WAIT_OBJECT_0;
            *end = ChildEnd();
            if (index == n) {
                end->stopSignal = (int)stopRequest;
                return 0;
            }
            DWORD id = ids[first + index];
            Child child = batch->running[id];
            batch->running.erase(id);
            DWORD code = 1;
            GetExitCodeProcess(child.process, &code);
            CloseHandle(child.process);
            end->job = child.job;
            end->exited = code < 0xC0000000;
            if (end->exited)
                end->status = (int)code;
            else
                end->why = exceptionName(code);
            return 0;
        }
    }
}

void stopBatch(Batch *batch, int sig, const char *program)
{
    /* The children have had the same Ctrl+C; the Job ends what is left. */
    for (auto &child : batch->running)
        TerminateProcess(child.second.process, 128 + sig);
    for (auto &child : batch->running)
        WaitForSingleObject(child.second.process, INFINITE);
    fprintf(stderr, "%s: %s: the batch was stopped\n", program, sig == SIGINT ? "Interrupt" : "Terminated");
    fflush(stderr);
    ExitProcess(128 + sig);
}

/* The console's stop (Ctrl+C, the console closed) while held: noted by
   the handler, taken when the hold ends. */
struct StopHold {
    int unused;
};

static volatile LONG heldStop = 0;

static BOOL WINAPI holdingStop(DWORD type)
{
    InterlockedExchange(&heldStop, type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}

StopHold *holdStopRequests(void)
{
    StopHold *hold = new (std::nothrow) StopHold;
    if (!hold)
        return nullptr;
    InterlockedExchange(&heldStop, 0);
    SetConsoleCtrlHandler(holdingStop, TRUE);
    return hold;
}

int releaseStopRequests(StopHold *hold)
{
    if (!hold)
        return 0;
    SetConsoleCtrlHandler(holdingStop, FALSE);
    delete hold;
    return (int)InterlockedExchange(&heldStop, 0);
}

void endOnStopRequest(int sig, const char *program, const char *what)
{
    fprintf(stderr, "%s: %s: %s\n", program, sig == SIGINT ? "Interrupt" : "Terminated", what);
    fflush(stderr);
    ExitProcess(128 + sig);
}

/* Reads the whole of the given file whose handle the parent named, and
   closes it. Read at offsets: the parent's other children hold the same
   file, and with it its position. Returns 0, or -1 with the reason in
   err. */
static int readGiven(HANDLE h, std::string *given, char *err)
{
    LARGE_INTEGER size;
    int rc = 0;
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0 || (unsigned long long)size.QuadPart > SIZE_MAX / 2)
        rc = failCall(err, nullptr);
    if (rc == 0) {
        try {
            given->resize((size_t)size.QuadPart);
        } catch (const std::bad_alloc &) {
            rc = systemError(err, nullptr, ENOMEM);
        }
    }
    for (size_t done = 0; rc == 0 && done < given->size();) {
        OVERLAPPED at = {};
        at.Offset = (DWORD)(done & 0xffffffffu);
        at.OffsetHigh = (DWORD)((unsigned long long)done >> 32);
        DWORD chunk = (DWORD)std::min<size_t>(given->size() - done, 1 << 20), got = 0;
        if (!ReadFile(h, given->data() + done, chunk, &got, &at))
            rc = failCall(err, nullptr);
        else if (got == 0) /* shorter than its size: not the file the parent wrote */
            rc = systemError(err, nullptr, EIO);
        done += got;
    }
    CloseHandle(h);
    return rc;
}

int batchChildRole(int *argc, char ***argv, int *job, long long *facts, std::string *given, char *err)
{
    if (*argc < 2 || strncmp((*argv)[1], CHILD_ARGUMENT, strlen(CHILD_ARGUMENT)) != 0)
        return 0;
    const char *value = (*argv)[1] + strlen(CHILD_ARGUMENT);
    char *colon;
    *job = (int)strtol(value, &colon, 10);
    *facts = -1;
    long long file = -1;
    if (*colon == ':') {
        *facts = strtoll(colon + 1, &colon, 10);
        if (*colon == ':')
            file = strtoll(colon + 1, nullptr, 10);
    }
    /* The role's argument leaves; what follows moves up one. */
    for (int i = 1; i < *argc; i++)
        (*argv)[i] = (*argv)[i + 1];
    --*argc;
    given->clear();
    if (file >= 0 && readGiven((HANDLE)(intptr_t)file, given, err) < 0)
        return -1;
    return 1;
}

void runBatchChild(ChildRun run, void *context, int job, long long facts)
{
    int status = run(context, job, facts);
    fflush(nullptr);
    ExitProcess((UINT)status);
}
