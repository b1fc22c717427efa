/*
 * kovan-report's --history: the JSON reports of earlier builds in a folder,
 * read before any import, each paired with this run's result files as a
 * baseline is, and kept as a small entry per run (import/history.h).
 *
 * A CI job keeps every night's report, so the folder may hold thousands.
 * Only the start of each is read at first, up to its report time
 * ("created", third member of every report we write) with a streaming
 * parse that stops there; the reports are then ordered by that time and
 * only the newest --history-depth are read whole, by the baseline's own
 * reader on a few threads, each kept compact and then let go. A report
 * that cannot be used is skipped with one line, never silently, and a
 * folder with none is a usage error: a trend of nothing would pass for one.
 */
#include "cli/cli.h"

#include "import/baseline.h"
#include "import/history.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "state/state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <strings.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#define SCAN_BYTES 65536           /* a report's start that holds its time and build */
#define BUILD_NAME_MOST 200        /* bytes of a build's name kept from a report */
#define MOST_HISTORY_FILES 1000000 /* folder entries looked at; the rest is said to be left */
#define READING_THREADS 8          /* threads that read the reports at most */
#define SCAN_DEPTH_MOST 64         /* nesting a report's start may have before its time; ours has 1 */

namespace {
/* A report of the folder as its start gave it. */
typedef struct HistoryReport {
    std::string name;  /* as shown: the folder as given, then the file's name */
    std::string path;  /* to open */
    double created;    /* its report time, s since the epoch */
    std::string build; /* its "build", empty when it has none */
} HistoryReport;

/* The members of a report's start that ordering needs, read by a
   streaming parse that ends at the time or at the files, whichever comes
   first; nothing else of the report is kept. */
class ReportStart : public nlohmann::json_sax<nlohmann::json> {
public:
    std::string created, build;
    int sawCreated = 0;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t &) override { return value(); }
    bool binary(binary_t &) override { return value(); }
    bool string(string_t &text) override
    {
        if (depth == 1 && member == "created") {
            created = text;
            sawCreated = 1;
        } else if (depth == 1 && member == "build") {
            build = text;
        }
        return value();
    }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t &name) override
    {
        if (depth == 1)
            member = name;
        /* The build follows the time, and the runs come after both. */
        return !(depth == 1 && (name == "files" || (sawCreated && name != "build")));
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

private:
    int depth = 0;
    std::string member;
    bool value(void) { return true; }
    bool open(void)
    {
        depth++;
        return depth <= SCAN_DEPTH_MOST && (depth > 1 || topLevel++ == 0);
    }
    bool close(void)
    {
        depth--;
        return true;
    }
    int topLevel = 0;
};
} // namespace

/* "kovan-report: --history DIR: REASON" on standard error. Returns
   EXIT_USAGE. */
static int refuseHistory(const CliOptions &options, const std::string &reason)
{
    fprintf(stderr, PROGRAM_NAME ": --history %s: %s\n", shownText(options.history, 0).c_str(),
            shownText(reason.c_str(), 0).c_str());
    return EXIT_USAGE;
}

/* The one line of a report that is skipped. */
static void skipReport(const std::string &name, const std::string &reason)
{
    fileMessage(name, ("skipped: " + shownText(reason.c_str(), 0)).c_str());
}

/* A report time as the reports write it, "2027-01-04T05:50:33Z", in
   seconds since the epoch. Returns 0, or -1 when it is none. */
static int reportTime(const std::string &text, double *seconds)
{
    struct tm t = {};
    char zone = 0, extra = 0;
    if (text.size() != 20 ||
        sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
               &t.tm_min, &t.tm_sec, &zone, &extra) != 7 ||
        zone != 'Z' || t.tm_year < 1970 || t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 || t.tm_mday > 31 ||
        t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 60)
        return -1;
    /* Days from the civil date (Howard Hinnant's days_from_civil): timegm
       is no standard function, and the date is UTC already. */
    long long y = t.tm_year - (t.tm_mon <= 2);
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    long long doy = (153 * (t.tm_mon + (t.tm_mon > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long long days = era * 146097 + doe - 719468;
    *seconds = (double)(days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec);
    return 0;
}

/* A build's name as kept: at most BUILD_NAME_MOST bytes, cut before a
   UTF-8 sequence it would split. */
static std::string buildName(const std::string &text)
{
    if (text.size() <= BUILD_NAME_MOST)
        return text;
    size_t end = BUILD_NAME_MOST;
    while (end > 0 && ((unsigned char)text[end] & 0xC0) == 0x80)
        end--;
    return text.substr(0, end);
}

/* Reads report's start: its time and build. Returns 0, or -1 with why in
   err (ERROR_TEXT_SIZE bytes). */
static int scanReport(HistoryReport *report, char *err)
{
    /* A FIFO or a device is never opened, nor waited on. */
    int handle = OpenRegularFile(report->path.c_str(), LONG_MAX);
    if (handle <= 0)
        return setError(err, "%s", handle == 0 ? "not a regular file" : strerror(GetFmtIOError()));
    std::string start(SCAN_BYTES, '\0');
    int got = CVI_ReadFile(handle, start.data(), (int)SCAN_BYTES);
    int error = GetFmtIOError();
    CVI_CloseFile(handle);
    if (got < 0)
        return setError(err, "%s", strerror(error));
    start.resize((size_t)got);
    ReportStart scan;
    nlohmann::json::sax_parse(start.begin(), start.end(), &scan, nlohmann::json::input_format_t::json, false);
    if (!scan.sawCreated || reportTime(scan.created, &report->created) < 0)
        return setError(err, "%s", "not a JSON report of " PROGRAM_NAME ": no report time at its start");
    report->build = buildName(scan.build);
    return 0;
}

/* Whether path names the file output (as given or made absolute; null
   or "-" for none). */
static int namesFile(const std::string &path, const char *output)
{
    if (!output || strcmp(output, STANDARD_OUTPUT) == 0)
        return 0;
    if (FileKind(path.c_str(), nullptr, nullptr) > FILE_KIND_MISSING &&
        FileKind(output, nullptr, nullptr) > FILE_KIND_MISSING)
        return SameFile(path.c_str(), output);
    return absoluteName(path.c_str()) == absoluteName(output);
}

/* The option among -o, --junit and --html that would replace the report
   at path, an input of this run and of the builds after it; null for
   none. (--json may: it is this build's own report, left out.) */
static const char *replacingOption(const CliOptions &options, const std::string &path)
{
    if (namesFile(path, options.output))
        return "--output";
    if (options.junit && namesFile(path, options.junitPath.c_str()))
        return "--junit";
    if (options.html && namesFile(path, options.htmlPath.c_str()))
        return "--html";
    return nullptr;
}

/* The *.json regular files of the folder, with their report times, in
   the order of their times; those that cannot be ordered are skipped.
   Returns 0, or EXIT_USAGE when the folder cannot be read or -o, --junit
   or --html names one of its reports. */
static int listReports(const CliOptions &options, std::vector<HistoryReport> *reports)
{
    std::vector<std::string> entries;
    char err[ERROR_TEXT_SIZE];
    if (ListFolder(options.history, &entries, err) != 0)
        return refuseHistory(options, err);
    std::string folder = options.history;
    if (folder.back() != '/')
        folder += '/';
    std::vector<std::string> names;
    long seen = 0;
    for (const std::string &entry : entries) {
        size_t length = entry.size();
        if (entry[0] == '.' || length <= 5 || strcasecmp(entry.c_str() + length - 5, ".json") != 0)
            continue;
        if (++seen > MOST_HISTORY_FILES)
            break;
        names.push_back(entry);
    }
    if (seen > MOST_HISTORY_FILES)
        fprintf(stderr, PROGRAM_NAME ": --history %s: more than %d reports; the rest are not looked at\n",
                shownText(options.history, 0).c_str(), MOST_HISTORY_FILES);
    std::sort(names.begin(), names.end()); /* byte order: ties in time keep to it */
    for (const std::string &name : names) {
        HistoryReport report;
        report.name = folder + name;
        report.path = report.name;
        if (options.json && namesFile(report.path, options.jsonPath.c_str()))
            continue; /* this run's own report, about to be replaced */
        if (const char *option = replacingOption(options, report.path)) {
            fprintf(stderr, PROGRAM_NAME ": %s %s: it is a report of --history %s\n", option,
                    shownText(report.name.c_str(), 0).c_str(), shownText(options.history, 0).c_str());
            return EXIT_USAGE;
        }
        char reason[ERROR_TEXT_SIZE];
        if (scanReport(&report, reason) < 0) {
            skipReport(report.name, reason);
            continue;
        }
        reports->push_back(report);
    }
    std::stable_sort(reports->begin(), reports->end(),
                     [](const HistoryReport &a, const HistoryReport &b) { return a.created < b.created; });
    /* Two reports of one time are one build kept twice (a copy) or two
       that cannot be told apart in order: the first by name stays. */
    std::vector<HistoryReport> kept;
    for (const HistoryReport &report : *reports) {
        if (!kept.empty() && kept.back().created == report.created) {
            skipReport(report.name, "the same report time as " + kept.back().name);
            continue;
        }
        kept.push_back(report);
    }
    *reports = std::move(kept);
    return 0;
}

/* What one report read whole leaves for the history: its runs by verdict
   and, per input, the runs of the file it pairs with; or why it is
   skipped. */
typedef struct ReadReport {
    int usable = 0;
    std::string reason;
    std::vector<int> verdicts;
    std::vector<HistoryRuns> files;
} ReadReport;

/* Reads one report whole with the baseline's reader and keeps what the
   history needs of it, compactly, into *kept. */
static void readReport(const HistoryReport &listed, const std::vector<ResultInput> &inputs, ReadReport *kept,
                       std::mutex *files)
{
    JsonReport report;
    std::string text;
    char reason[ERROR_TEXT_SIZE];
    int status;
    {
        std::lock_guard<std::mutex> one(*files);
        status = readJsonReportBytes(listed.path.c_str(), &text, reason);
    }
    if (status == 0)
        status = readJsonReportText(text, listed.path, &report, reason);
    std::string().swap(text);
    std::vector<const BaselineFile *> partners;
    if (status == 0)
        status = pairFiles(report.files, inputs, &partners, reason);
    if (status < 0) {
        kept->reason = reason;
        return;
    }
    kept->verdicts.assign(VERDICT_FAIL + 1, 0);
    for (const BaselineFile &file : report.files)
        for (const RunFacts &run : file.runs)
            if (run.verdict >= 0 && run.verdict <= VERDICT_FAIL)
                kept->verdicts[(size_t)run.verdict]++;
    kept->files.resize(inputs.size());
    for (size_t i = 0; i < inputs.size(); i++)
        if (const BaselineFile *file = partners[i]) {
            kept->files[i].reserve(file->runs.size());
            for (const auto &indexed : file->byIdentity)
                kept->files[i].emplace(indexed.first, historyEntry(file->runs[indexed.second]));
        }
    kept->usable = 1;
}

/* Reads the reports listed[first, end) into kept[0, end - first), on a
   few threads: parsing is nearly all of a history's time, and the reports
   are independent; their bytes are read one file at a time. Memory
   running out in a thread is thrown here. */
static void readReports(const std::vector<HistoryReport> &listed, size_t first,
                        const std::vector<ResultInput> &inputs, std::vector<ReadReport> *kept)
{
    size_t count = listed.size() - first;
    kept->assign(count, ReadReport{});
    size_t threads = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), READING_THREADS, count});
    std::atomic<size_t> next{0};
    std::mutex files; /* the platform's file handles: one thread at a time */
    std::atomic<int> outOfMemory{0};
    auto work = [&]() {
        for (size_t k; !outOfMemory && (k = next++) < count;) {
            try {
                readReport(listed[first + k], inputs, &(*kept)[k], &files);
            } catch (const std::bad_alloc &) {
                outOfMemory = 1;
            }
        }
    };
    /* A thread that cannot be started leaves its share to the others and
       to this one. */
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; t++) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
    if (outOfMemory)
        throw std::bad_alloc();
}

int loadHistory(const CliOptions &options, const std::vector<ResultInput> &inputs, History *history)
{
    if (!options.history)
        return 0;
    char err[ERROR_TEXT_SIZE];
    int kind = FileKind(options.history, nullptr, err);
    if (kind <= FILE_KIND_MISSING)
        return refuseHistory(options, kind < 0 ? err : strerror(ENOENT));
    if (kind != FILE_KIND_DIRECTORY)
        return refuseHistory(options, "not a folder");
    std::vector<HistoryReport> reports;
    int status = listReports(options, &reports);
    if (status != 0)
        return status;
    /* The newest of them, as many as the depth: the older ones are never
       read beyond their start, and one that cannot be used leaves its
       place empty rather than call up an older one, so that a folder of
       thousands costs at most the depth's reads. */
    size_t oldest =
        reports.size() > (size_t)options.historyDepth ? reports.size() - (size_t)options.historyDepth : 0;
    std::vector<ReadReport> kept;
    readReports(reports, oldest, inputs, &kept);
    history->files.assign(inputs.size(), HistoryFile{});
    size_t newest = reports.size();
    for (size_t k = 0; k < kept.size(); k++) {
        const HistoryReport &listed = reports[oldest + k];
        if (!kept[k].usable) {
            skipReport(listed.name, kept[k].reason);
            continue;
        }
        newest = oldest + k;
        history->names.push_back(listed.build.empty() ? isoUtcTime(listed.created) : listed.build);
        history->reports.push_back(listed.name);
        history->verdicts.push_back(std::move(kept[k].verdicts));
        for (size_t i = 0; i < inputs.size(); i++)
            history->files[i].builds.push_back(std::move(kept[k].files[i]));
    }
    if (history->names.empty())
        return refuseHistory(options, "no usable JSON report of " PROGRAM_NAME " in it");
    history->newest = reports[newest].path;
    history->names.push_back(options.build ? options.build : isoUtcTime(options.started));
    for (HistoryFile &file : history->files)
        file.names = &history->names;
    return 0;
}

void pairHistory(const CliOptions &options, const History &history, std::vector<ResultInput> *inputs)
{
    if (!options.history)
        return;
    for (size_t i = 0; i < inputs->size() && i < history.files.size(); i++)
        (*inputs)[i].history = &history.files[i];
}

void printHistorySummary(const History &history, const std::vector<ResultInput> &inputs)
{
    std::vector<RunFacts> runs;
    for (const ResultInput &input : inputs)
        runs.insert(runs.end(), input.facts.runs.begin(), input.facts.runs.end());
    char line[160];
    historyTotals(runs, (int)history.names.size(), line, (int)sizeof line);
    fprintf(stderr, "%s\n", line);
}
