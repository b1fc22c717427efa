/*
 * What kovan-report's arguments stand for, checked before any import runs:
 * the result files behind the operands (a folder's *.csv and *.log files),
 * and whether --output and --output-dir can take the workbooks. A workbook
 * must never land on the result file itself or on something that is not a
 * regular file: a rename onto a device node or a FIFO replaces the node.
 */
#include "app/cli.h"

#include "platform/files.h"
#include "state/state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

/* "kovan-report: NAME: REASON" on standard error. Returns EXIT_USAGE. */
static int refuse(const char *name, const char *reason)
{
    fprintf(stderr, PROGRAM_NAME ": %s: %s\n", name, reason);
    return EXIT_USAGE;
}

/* The folder part of path: "." when it has none, "/" for the root. */
static std::string folderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/* Refuses a folder that is missing, no directory, or not writable. */
static int checkFolder(const char *name, const std::string &folder)
{
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return refuse(name, strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return refuse(name, strerror(ENOTDIR));
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return refuse(name, strerror(errno));
    return 0;
}

/* --output FILE: its folder must exist; FILE itself, when it exists, must
   be a regular file other than the result file. stat follows links, so a
   link to the result file, a hard link and a path through ./ or ../ all
   come to the same device and inode. */
static int checkOutputFile(const char *output, const char *operand)
{
    struct stat target, input;
    int haveInput = stat(operand, &input) == 0;
    if (haveInput && S_ISDIR(input.st_mode))
        return usageError("--output takes a single result file, not a folder");
    if (output[strlen(output) - 1] == '/')
        return refuse(output, strerror(EISDIR));
    if (stat(output, &target) != 0) {
        if (errno != ENOENT)
            return refuse(output, strerror(errno));
        return checkFolder(output, folderOf(output));
    }
    if (S_ISDIR(target.st_mode))
        return refuse(output, strerror(EISDIR));
    if (!S_ISREG(target.st_mode))
        return refuse(output, "not a regular file; refusing to write the workbook over it");
    if (haveInput && target.st_dev == input.st_dev && target.st_ino == input.st_ino)
        return refuse(output, "is the result file; refusing to write the workbook over it");
    return checkFolder(output, folderOf(output));
}

int checkOutputs(const CliOptions &options)
{
    if (options.output)
        return checkOutputFile(options.output, options.operands[0]);
    if (options.outputDir)
        return checkFolder(options.outputDir, options.outputDir);
    return 0;
}

/* An absolute form of path, without resolving links: the workbook goes
   beside the name the user gave. A path too long for that stays as given;
   its import then fails on it. */
static std::string absolutePath(const char *path)
{
    char absolute[PATH_SIZE];
    return AbsolutePath(path, absolute, PATH_SIZE) == 0 ? absolute : path;
}

/* The folder and stem a workbook's name is made from, as the import driver
   makes it: the output folder or the file's own, and the file name without
   its extension. A trailing " (N)" is dropped too, since "run (2).csv" may
   want the name that "run.csv" takes second. Two imports with the same
   target must not look for a free name at the same time. */
static std::string workbookTarget(const std::string &path, const char *outputDir)
{
    std::string folder = outputDir ? absolutePath(outputDir) : folderOf(path);
    char *real = realpath(folder.c_str(), nullptr);
    if (real) {
        folder = real;
        free(real);
    }
    std::string stem = path.substr(path.rfind('/') + 1);
    size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem.resize(dot);
    size_t open = stem.rfind(" (");
    if (open != std::string::npos && stem.back() == ')' &&
        stem.find_first_not_of("0123456789", open + 2) == stem.size() - 1)
        stem.resize(open);
    return folder + "/" + stem;
}

static void addInput(const CliOptions &options, const std::string &name, std::vector<ResultInput> *inputs)
{
    ResultInput input;
    input.name = name;
    input.path = absolutePath(name.c_str());
    input.target = workbookTarget(input.path, options.outputDir);
    inputs->push_back(input);
}

/* Whether a folder entry is a result file: a visible name ending in .csv or
   .log in any letter case (the instrument writes them on Windows). */
static int isResultFileName(const char *name)
{
    size_t length = strlen(name);
    if (name[0] == '.' || length <= 4)
        return 0;
    return strcasecmp(name + length - 4, ".csv") == 0 || strcasecmp(name + length - 4, ".log") == 0;
}

/* Adds the result files directly in folder, in byte order of their names.
   Returns EXIT_IMPORTED, or EXIT_FAILED when it cannot be read or has none. */
static int addFolder(const CliOptions &options, const char *folder, std::vector<ResultInput> *inputs)
{
    DIR *dir = opendir(folder);
    if (!dir) {
        fprintf(stderr, PROGRAM_NAME ": %s: %s\n", folder, strerror(errno));
        return EXIT_FAILED;
    }
    std::string prefix = folder;
    if (prefix.back() != '/')
        prefix += '/';
    std::vector<std::string> names;
    while (struct dirent *entry = readdir(dir)) {
        struct stat st;
        if (isResultFileName(entry->d_name) && stat((prefix + entry->d_name).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            names.push_back(entry->d_name);
    }
    closedir(dir);
    if (names.empty()) {
        fprintf(stderr, PROGRAM_NAME ": %s: no *.csv or *.log files in it\n", folder);
        return EXIT_FAILED;
    }
    std::sort(names.begin(), names.end()); /* std::string compares bytes */
    for (const std::string &name : names)
        addInput(options, prefix + name, inputs);
    return EXIT_IMPORTED;
}

int collectInputs(const CliOptions &options, std::vector<ResultInput> *inputs, int *sawFolder)
{
    int status = EXIT_IMPORTED;
    *sawFolder = 0;
    for (const char *operand : options.operands) {
        struct stat st;
        if (stat(operand, &st) == 0 && S_ISDIR(st.st_mode)) {
            *sawFolder = 1;
            status = std::max(status, addFolder(options, operand, inputs));
        } else {
            /* Anything else is the import's to judge, in its own words. */
            addInput(options, operand, inputs);
        }
    }
    return status;
}
