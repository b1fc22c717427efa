/*
 * What kovan-report's arguments stand for, checked before any import runs:
 * the result files behind the operands (a folder's *.csv and *.log files),
 * whether --output and --output-dir can take the workbooks, and --junit and
 * --json and --html their reports. A workbook or a report must never land on a result
 * file, on another output of the run, or on something that is not a
 * regular file: a rename onto a device node or a FIFO replaces the node.
 */
#include "cli/cli.h"

#include "platform/files/files.h"
#include "state/state.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/* "kovan-report: NAME: REASON" on standard error. Returns EXIT_USAGE. */
static int refuse(const char *name, const char *reason)
{
    fileMessage(name, reason);
    return EXIT_USAGE;
}

/* "kovan-report: NAME: WHY; refusing to write WHAT over it". Returns
   EXIT_USAGE. */
static int refuseOver(const char *name, const char *why, const char *what)
{
    std::vector<char> shown(SHOWN_NAME_SIZE);
    fprintf(stderr, PROGRAM_NAME ": %s: %s; refusing to write %s over it\n",
            ShownName(name, shown.data(), SHOWN_NAME_SIZE), why, what);
    return EXIT_USAGE;
}

/* Refuses a folder that is missing, no directory, or not writable. */
static int checkFolder(const char *name, const std::string &folder)
{
    char err[ERROR_TEXT_SIZE];
    int kind = FileKind(folder.c_str(), nullptr, err);
    if (kind < 0 || kind == FILE_KIND_MISSING)
        return refuse(name, kind < 0 ? err : strerror(ENOENT));
    if (kind != FILE_KIND_DIRECTORY)
        return refuse(name, strerror(ENOTDIR));
    if (FolderWritable(folder.c_str(), err) != 0)
        return refuse(name, err);
    return 0;
}

/* --output FILE: its folder must exist; FILE itself, when it exists, must
   be a regular file other than the result file. SameFile follows links,
   so a link to the result file, a hard link and a path through ./ or ../
   all come to the same file. */
static int checkOutputFile(const char *output, const char *operand)
{
    if (FileKind(operand, nullptr, nullptr) == FILE_KIND_DIRECTORY)
        return usageError("--output takes a single result file, not a folder");
    if (output[strlen(output) - 1] == '/')
        return refuse(output, strerror(EISDIR));
    char err[ERROR_TEXT_SIZE];
    int kind = FileKind(output, nullptr, err);
    if (kind <= FILE_KIND_MISSING) {
        if (kind < 0)
            return refuse(output, err);
        /* A link that leads nowhere is saved through: the folder that
           counts is the one of the file it leads to. */
        char followed[PATH_SIZE];
        if (FollowLinks(output, followed, PATH_SIZE, err) != 0)
            return refuse(output, err);
        return checkFolder(output, FolderOf(followed));
    }
    if (kind == FILE_KIND_DIRECTORY)
        return refuse(output, strerror(EISDIR));
    if (kind != FILE_KIND_REGULAR)
        return refuseOver(output, "not a regular file", "the workbook");
    if (SameFile(output, operand))
        return refuseOver(output, "is the result file", "the workbook");
    return checkFolder(output, FolderOf(output));
}

int checkOutputs(const CliOptions &options)
{
    if (options.output)
        return checkOutputFile(options.output, options.operands[0]);
    if (options.outputDir)
        return checkFolder(options.outputDir, options.outputDir);
    return 0;
}

/* The file that saving to path writes: its links followed, as the save
   follows them, and its folder resolved. A path that cannot be resolved
   stays as it is. */
static std::string savedFileOf(const char *path)
{
    char followed[PATH_SIZE];
    std::string current = FollowLinks(path, followed, PATH_SIZE, nullptr) == 0 ? followed : path;
    std::string folder;
    if (ResolvedPath(FolderOf(current).c_str(), &folder, nullptr) != 0)
        return current;
    size_t slash = current.rfind('/');
    return folder + (folder.back() == '/' ? "" : "/") +
           (slash == std::string::npos ? current : current.substr(slash + 1));
}

/* Whether saving to a and saving to b would write the same file, whether
   or not it exists yet. */
static int sameFile(const char *a, const char *b)
{
    if (FileKind(a, nullptr, nullptr) > FILE_KIND_MISSING && FileKind(b, nullptr, nullptr) > FILE_KIND_MISSING)
        return SameFile(a, b);
    return savedFileOf(a) == savedFileOf(b);
}

/* A --junit, --json or --html FILE, `what` being "the JUnit report" and so
   on: by the rules of --output, and not one of the result files (an
   existing one, by any path or link) nor the --output workbook. */
static int checkReportFile(const char *path, const char *what, const CliOptions &options,
                           const std::vector<ResultInput> &inputs)
{
    if (strcmp(path, STANDARD_OUTPUT) == 0)
        return 0;
    if (path[strlen(path) - 1] == '/')
        return refuse(path, strerror(EISDIR));
    char err[ERROR_TEXT_SIZE];
    int kind = FileKind(path, nullptr, err);
    if (kind > FILE_KIND_MISSING) {
        if (kind == FILE_KIND_DIRECTORY)
            return refuse(path, strerror(EISDIR));
        if (kind != FILE_KIND_REGULAR)
            return refuseOver(path, "not a regular file", what);
        for (const ResultInput &file : inputs)
            if (SameFile(file.path.c_str(), path))
                return refuseOver(path, "is the result file", what);
    } else if (kind < 0) {
        return refuse(path, err);
    }
    if (options.output && sameFile(path, options.output))
        return refuseOver(path, "is the --output workbook", what);
    return checkFolder(path, FolderOf(savedFileOf(path)));
}

int checkReports(const CliOptions &options, const std::vector<ResultInput> &inputs)
{
    const char *files[] = {options.junit, options.json, options.html};
    const char *whats[] = {"the JUnit report", "the JSON report", "the HTML report"};
    const char *isOther[] = {"is the --junit file", "is the --json file"};
    for (int i = 0; i < 3; i++) {
        if (!files[i])
            continue;
        int status = checkReportFile(files[i], whats[i], options, inputs);
        if (status != 0)
            return status;
        /* Each report has a file of its own. */
        for (int j = 0; j < i; j++)
            if (files[j] && strcmp(files[i], STANDARD_OUTPUT) != 0 && sameFile(files[j], files[i]))
                return refuseOver(files[i], isOther[j], whats[i]);
    }
    return 0;
}

int checkBaselineOutputs(const CliOptions &options, const Baseline &baseline)
{
    const char *files[] = {options.output, options.junit, options.json, options.html};
    const char *whats[] = {"the workbook", "the JUnit report", "the JSON report", "the HTML report"};
    for (int i = 0; i < 4; i++) {
        if (!files[i] || strcmp(files[i], STANDARD_OUTPUT) == 0)
            continue;
        for (const BaselineFile &file : baseline.files)
            if (!file.path.empty() && sameFile(files[i], file.path.c_str()))
                return refuseOver(files[i], "is a result file of the baseline", whats[i]);
    }
    return 0;
}

namespace {
/* What the collecting of the inputs knows so far, so that each input takes
   the same time however many came before it: the workbook stems taken and
   the folders resolved. */
struct Collecting {
    std::unordered_set<std::string> stems;
    std::unordered_map<std::string, std::string> realFolders; /* as given: resolved */
};
} // namespace

/* The folder and stem a workbook's name is made from, by the import's own
   rule (workbookStem), with the folder's links resolved. Trailing " (N)"s are dropped too, since "run (2).csv" may
   want the name that "run.csv" takes second, and "run (2) (2).csv" the one
   "run (2).csv" takes second. Two imports with the same target must not
   look for a free name at the same time. */
static std::string workbookTarget(const std::string &path, const char *outputDir, Collecting *collecting)
{
    std::string folderGiven = outputDir ? absoluteName(outputDir) : "";
    /* Room for the folder, a slash, the whole path and the end. */
    std::string made(folderGiven.size() + path.size() + 3, '\0');
    if (workbookStem(path.c_str(), folderGiven.c_str(), made.data(), (int)made.size()) < 0)
        return path;
    made.resize(strlen(made.c_str()));
    size_t slash = made.rfind('/');
    std::string folder = made.substr(0, slash);
    std::string stem = made.substr(slash + 1);
    /* A folder's files share their folder: it is resolved once. */
    auto known = collecting->realFolders.find(folder);
    if (known != collecting->realFolders.end()) {
        folder = known->second;
    } else {
        std::string given = folder, real;
        if (ResolvedPath(folder.c_str(), &real, nullptr) == 0)
            folder = real;
        collecting->realFolders.emplace(given, folder);
    }
    size_t open;
    while ((open = stem.rfind(" (")) != std::string::npos && stem.back() == ')' &&
           stem.find_first_not_of("0123456789", open + 2) == stem.size() - 1)
        stem.resize(open);
    return folder + "/" + stem;
}

/* Adds the result file name, relative being its path relative to the
   operand it came from. */
static void addInput(const CliOptions &options, const std::string &name, const std::string &relative,
                     std::vector<ResultInput> *inputs, Collecting *collecting)
{
    ResultInput input;
    input.name = name;
    input.relativePath = relative;
    input.path = absoluteName(name.c_str());
    input.target = workbookTarget(input.path, options.outputDir, collecting);
    /* With -f the first of several files of one workbook name replaces it,
       the others take the free names after it, as without -f: a workbook
       of this run is never replaced. */
    char stem[PATH_SIZE];
    if (workbookStem(input.path.c_str(), options.outputDir ? options.outputDir : "", stem, PATH_SIZE) == 0)
        input.firstOfName = collecting->stems.insert(stem).second;
    inputs->push_back(std::move(input));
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
static int addFolder(const CliOptions &options, const char *folder, std::vector<ResultInput> *inputs,
                     Collecting *collecting)
{
    std::vector<std::string> entries, names;
    char err[ERROR_TEXT_SIZE];
    if (ListFolder(folder, &entries, err) != 0) {
        fileMessage(folder, err);
        return EXIT_FAILED;
    }
    std::string prefix = folder;
    if (prefix.back() != '/')
        prefix += '/';
    for (const std::string &entry : entries)
        if (isResultFileName(entry.c_str()) &&
            FileKind((prefix + entry).c_str(), nullptr, nullptr) == FILE_KIND_REGULAR)
            names.push_back(entry);
    if (names.empty()) {
        fileMessage(folder, "no *.csv or *.log files in it");
        return EXIT_FAILED;
    }
    std::sort(names.begin(), names.end()); /* std::string compares bytes */
    inputs->reserve(inputs->size() + names.size());
    for (const std::string &name : names)
        addInput(options, prefix + name, name, inputs, collecting);
    return EXIT_IMPORTED;
}

int collectInputs(const CliOptions &options, std::vector<ResultInput> *inputs, int *sawFolder)
{
    int status = EXIT_IMPORTED;
    *sawFolder = 0;
    Collecting collecting;
    for (const char *operand : options.operands) {
        if (FileKind(operand, nullptr, nullptr) == FILE_KIND_DIRECTORY) {
            *sawFolder = 1;
            status = std::max(status, addFolder(options, operand, inputs, &collecting));
        } else {
            /* Anything else is the import's to judge, in its own words. */
            const char *slash = strrchr(operand, '/');
            addInput(options, operand, slash ? slash + 1 : operand, inputs, &collecting);
        }
    }
    return status;
}
