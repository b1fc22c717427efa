/*
 * The shared test helpers that need the system, on POSIX: scratch folders
 * under /tmp, child processes by fork, openpyxl run as python3.
 */
#include "tests/test_support.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static void removeTree(const std::string &path)
{
    struct stat st;
    // lstat looks at a link itself, so a symbolic link is unlinked and the folder it points to is
    // left alone.
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // A test may have taken away the folder's permissions; without them its entries could be
        // neither listed nor removed.
        chmod(path.c_str(), 0700);
        for (const std::string &name : listDir(path))
            removeTree(std::string(path).append("/").append(name));
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

ScratchDir::ScratchDir()
{
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd))
        previous = cwd;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kovan-test-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    if (chdir(dir.c_str()) != 0)
        throw std::runtime_error("chdir failed");
}

ScratchDir::~ScratchDir()
{
    // The process leaves the folder before it is removed. An empty previous means that getcwd
    // failed, and there is nowhere to return to.
    if (!previous.empty() && chdir(previous.c_str()) != 0)
        perror("chdir");
    removeTree(dir);
}

std::string ScratchDir::path(const std::string &name) const
{
    return name.empty() ? dir : dir + "/" + name;
}

bool fileExists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    // A folder that cannot be opened gives the same empty list as an empty one.
    if (!d)
        return names;
    // removeTree recurses into the names returned here, so ".." would lead it out of the scratch
    // folder.
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

int makeFolder(const std::string &path)
{
    return mkdir(path.c_str(), 0755) == 0 ? 0 : -1;
}

int withoutPrivileges(const std::function<int()> &check)
{
    if (geteuid() != 0)
        return check();
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        // _exit skips the exit handlers and buffered output inherited from the parent. Only the
        // low eight bits of the result get through, so a check returning -1 is seen as 255.
        _exit(check());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

int withinSeconds(int seconds, const std::function<int()> &check)
{
    pid_t pid = fork();
    if (pid == 0) {
        // SIGALRM ends the child by default, so it has not exited normally and the parent returns
        // 97; a crash in check gives 97 as well.
        alarm(seconds);
        _exit(check());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 97;
}

std::string evalOfXlsx(const std::string &path, const std::string &expression)
{
    // The path and the expression travel as arguments, with no shell between, so they need no
    // quoting. Loaded this way, a formula cell gives its formula and not a computed value.
    static const char script[] = "import sys, openpyxl\n"
                                 "wb = openpyxl.load_workbook(sys.argv[1])\n"
                                 "print(repr(eval(sys.argv[2])), end='')\n";
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl("/usr/bin/python3", "python3", "-c", script, path.c_str(), expression.c_str(), (char *)nullptr);
        _exit(127);
    }
    // While the parent held this write end open, the read loop below would never see the end of
    // the output.
    close(out[1]);
    std::string value;
    char buffer[256];
    ssize_t n;
    // The pipe is emptied before waiting: a child blocked on a full pipe would never exit.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        value.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? value : "reader failed";
}
