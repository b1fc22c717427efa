/*
 * The verdicts of kovan-report's imports for CI and scripts: --junit and
 * --json, and --strict's exit status. Each file is imported in a child of
 * its own in a batch, so what its import came to travels to the parent: the
 * child writes its facts into an anonymous memory file (memfd) that the
 * parent made for it and reads once the child has ended. Parent and child
 * are one program image, so the runs travel as the bytes of RunFacts. A
 * child that dies before it has written them all leaves no complete facts,
 * and its file counts as failed. A single file imported in this process
 * keeps its facts directly; both ways end in input.facts, from which the
 * reports are made.
 */
#include "cli/cli.h"

#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/process/process.h"
#include "reports/reports.h"
#include "state/state.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <type_traits>
#include <unistd.h>
#include <vector>

#define FACTS_MAGIC 0x4B465631u /* "KFV1": the start of a child's facts */

static_assert(std::is_trivially_copyable_v<RunFacts>, "runs travel from a child as their bytes");

namespace {
/* What precedes the texts and runs in a child's facts. */
typedef struct FactsHeader {
    uint32_t magic;
    int32_t imported;
    int32_t applied;
    uint32_t workbookLength; /* bytes of the workbook's path that follow */
    uint32_t errorLength;    /* bytes of the error text after it */
    uint64_t runCount;       /* RunFacts after that */
    int32_t compared;        /* ImportFacts.compared */
    uint32_t baselineLength; /* bytes of the baseline's name after the runs */
    uint64_t missingCount;   /* RunFacts of the missing runs after that */
    uint64_t seriesLength;   /* bytes of the runs' series after the missing runs (seriesBytes); 0 for none */
    double started;          /* ImportFacts.started and .seconds */
    double seconds;
} FactsHeader;
} // namespace

int wantsFacts(const CliOptions &options)
{
    return options.junit != nullptr || options.json != nullptr || options.html != nullptr || options.strict ||
           options.baseline != nullptr;
}

void keepFacts(ResultInput *input)
{
    input->facts.file = input->name;
    input->facts.path = input->path;
    input->facts.relativePath = input->relativePath;
}

/* The reports' context: this program, now, this machine, the options. */
static ReportContext reportContext(const CliOptions &options, const History &history)
{
    ReportContext context;
    context.program = PROGRAM_NAME;
    context.version = KOVAN_VERSION;
    /* The moment the run began: this build's name without --build, which
       the history of the next build must find again. */
    context.created = options.started;
    context.build = options.build ? options.build : "";
    context.history = options.history ? &history : nullptr;
    context.hostname = hostName();
    context.options = cliOptionsJson(options);
    return context;
}

int sendFacts(int fd, const ResultInput &input)
{
    const ImportFacts &facts = input.facts;
    std::string series = seriesBytes(facts.series);
    FactsHeader header = {FACTS_MAGIC,
                          facts.imported,
                          facts.applied,
                          (uint32_t)facts.workbook.size(),
                          (uint32_t)facts.error.size(),
                          (uint64_t)facts.runs.size(),
                          facts.compared,
                          (uint32_t)facts.baseline.size(),
                          (uint64_t)facts.missing.size(),
                          (uint64_t)series.size(),
                          facts.started,
                          facts.seconds};
    if (writeAll(fd, &header, sizeof header, nullptr) < 0 ||
        writeAll(fd, facts.workbook.data(), facts.workbook.size(), nullptr) < 0 ||
        writeAll(fd, facts.error.data(), facts.error.size(), nullptr) < 0)
        return -1;
    if (writeAll(fd, facts.runs.data(), facts.runs.size() * sizeof(RunFacts), nullptr) < 0 ||
        writeAll(fd, facts.baseline.data(), facts.baseline.size(), nullptr) < 0)
        return -1;
    if (writeAll(fd, facts.missing.data(), facts.missing.size() * sizeof(RunFacts), nullptr) < 0)
        return -1;
    return writeAll(fd, series.data(), series.size(), nullptr);
}

int receiveFacts(int fd, ResultInput *input)
{
    FactsHeader header;
    long long fileSize = DescriptorSize(fd, nullptr);
    if (fileSize < 0 || lseek(fd, 0, SEEK_SET) != 0 || readAll(fd, &header, sizeof header, nullptr) < 0 ||
        header.magic != FACTS_MAGIC)
        return -1;
    /* The sizes must add up to the file's, so that a child that ended half
       way is never read as a complete one. */
    if (header.runCount > (uint64_t)fileSize / sizeof(RunFacts) ||
        header.missingCount > (uint64_t)fileSize / sizeof(RunFacts) || header.seriesLength > (uint64_t)fileSize)
        return -1;
    uint64_t expected = sizeof header + (uint64_t)header.workbookLength + header.errorLength +
                        header.runCount * sizeof(RunFacts) + header.baselineLength +
                        header.missingCount * sizeof(RunFacts) + header.seriesLength;
    if (expected != (uint64_t)fileSize)
        return -1;
    ImportFacts &facts = input->facts;
    facts.file = input->name;
    facts.path = input->path;
    facts.imported = header.imported;
    facts.applied = header.applied;
    facts.started = header.started;
    facts.seconds = header.seconds;
    facts.workbook.resize(header.workbookLength);
    facts.error.resize(header.errorLength);
    facts.runs.resize(header.runCount);
    facts.compared = header.compared;
    facts.baseline.resize(header.baselineLength);
    facts.missing.resize(header.missingCount);
    if (readAll(fd, facts.workbook.data(), header.workbookLength, nullptr) < 0 ||
        readAll(fd, facts.error.data(), header.errorLength, nullptr) < 0 ||
        readAll(fd, facts.runs.data(), header.runCount * sizeof(RunFacts), nullptr) < 0 ||
        readAll(fd, facts.baseline.data(), header.baselineLength, nullptr) < 0 ||
        readAll(fd, facts.missing.data(), header.missingCount * sizeof(RunFacts), nullptr) < 0)
        return -1;
    std::string series(header.seriesLength, '\0');
    if (readAll(fd, series.data(), series.size(), nullptr) < 0)
        return -1;
    return readSeries(series, facts.runs.size(), &facts.series);
}

/* Whether path names the workbook an import of this run saved: the saves
   never replace a file they did not make, but a report's file that did
   not exist at the start may have become a workbook's free name since. */
static int isSavedWorkbook(const char *path, const std::vector<ResultInput> &inputs)
{
    for (const ResultInput &input : inputs)
        if (!input.facts.workbook.empty() && SameFile(input.facts.workbook.c_str(), path))
            return 1;
    return 0;
}

/* Writes one report, name being "JUnit report" or "JSON report", to path
   (absolute, or "-"). Returns 0 or EXIT_FAILED. */
static int writeReport(const CliOptions &options, const char *name, const std::string &path,
                       const std::string &text, const std::vector<ResultInput> &inputs)
{
    std::string what = std::string("the ") + name;
    if (path == STANDARD_OUTPUT) {
        if (fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0)
            return 0;
        fprintf(stderr, PROGRAM_NAME ": Cannot write %s to standard output: %s\n", what.c_str(), strerror(errno));
        return EXIT_FAILED;
    }
    if (isSavedWorkbook(path.c_str(), inputs)) {
        fprintf(stderr, PROGRAM_NAME ": Cannot save %s as %s: it is a workbook saved by this run\n", what.c_str(),
                shownText(path.c_str(), 0).c_str());
        return EXIT_FAILED;
    }
    char message[ERROR_TEXT_SIZE];
    int saved =
        SaveFileAtomically(path.c_str(), SAVE_FILE_REPLACE, what.c_str(), writeReportText, (void *)&text, message);
    if (saved < 0) {
        fprintf(stderr, PROGRAM_NAME ": %s\n", message);
        return EXIT_FAILED;
    }
    if (!options.quiet) {
        std::vector<char> shown(SHOWN_NAME_SIZE);
        fprintf(stderr, "%s saved as %s.\n", name, ShownName(path.c_str(), shown.data(), SHOWN_NAME_SIZE));
    }
    if (saved == SAVE_NOT_SYNCED) {
        fprintf(stderr, PROGRAM_NAME ": %s\n", message);
        return EXIT_FAILED;
    }
    return 0;
}

int writeReports(const CliOptions &options, const History &history, const std::vector<ResultInput> &inputs,
                 const Baseline &baseline)
{
    if (!options.junit && !options.json && !options.html)
        return 0;
    struct {
        const char *name;
        const char *given; /* the option's FILE, null when not asked for */
        const std::string *path;
        std::string text;
        int done; /* written, or said why not */
    } reports[] = {{"JUnit report", options.junit, &options.junitPath, "", 0},
                   {"JSON report", options.json, &options.jsonPath, "", 0},
                   {"HTML report", options.html, &options.htmlPath, "", 0}};
    int status = 0;
    /* Every report is made before the first is written: memory running
       out while one is made leaves the files of all as they were. */
    try {
        std::vector<ImportFacts> imports;
        imports.reserve(inputs.size());
        for (const ResultInput &input : inputs)
            imports.push_back(input.facts);
        /* After the files of this run, as the reports list them. */
        imports.insert(imports.end(), baseline.unpaired.begin(), baseline.unpaired.end());
        ReportContext context = reportContext(options, history);
        if (options.junit)
            reports[0].text = junitReport(context, imports);
        if (options.json)
            reports[1].text = jsonReport(context, imports);
        if (options.html)
            reports[2].text = htmlReport(context, imports);
        for (auto &report : reports)
            if (report.given) {
                if (writeReport(options, report.name, *report.path, report.text, inputs))
                    status = EXIT_FAILED;
                report.done = 1;
            }
    } catch (const std::bad_alloc &) {
        std::string left;
        for (const auto &report : reports)
            if (report.given && !report.done)
                left += std::string(left.empty() ? "" : ", ") + "the " + report.name + " (" +
                        shownText(report.path->c_str(), 0) + ")";
        fprintf(stderr, PROGRAM_NAME ": out of memory\n" PROGRAM_NAME ": not written: %s\n", left.c_str());
        return EXIT_FAILED;
    }
    return status;
}
