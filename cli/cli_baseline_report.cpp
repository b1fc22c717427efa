/*
 * A JSON report that --json wrote, read back into its compact form: per
 * file its name, relative path and runs, each run with its identity,
 * verdict and worst margin, indexed by identity. Read by the baseline, and
 * by anything else that reads earlier builds' reports.
 *
 * The report is parsed with nlohmann-json's SAX interface (Debian's
 * nlohmann-json3-dev, header only), which checks the UTF-8 and the syntax
 * without building a document: a document of nlohmann-json takes some 50
 * times the text's size and frees itself recursively, so that a deeply
 * nested one overflows the stack. Here the text is read whole and each run
 * goes straight into its RunFacts, so the reader takes about three times the
 * file's size, and nothing nests deeper than REPORT_MOST_DEPTH. What a
 * report may hold is checked member by member, since the file may have been
 * edited or come from another program; a member this reader does not know
 * is skipped, whatever it holds.
 */
#include "cli/cli.h"

#include "g168/g168.h"
#include "import/baseline.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "state/state.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#define MOST_REPORT_BYTES (1L << 30) /* a report larger than this is no report of ours */
#define MOST_OCCURRENCE 1000000000   /* a run's occurrence above this is no count of runs */
#define NOT_A_REPORT "not a JSON report of " PROGRAM_NAME

/* text without the blanks around it, as an identity holds its parts. */
static std::string trimmedText(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/* The VERDICT_* of a verdict's name; -1 for none. */
static int verdictOf(const std::string &name)
{
    for (int verdict = VERDICT_NO_LIMIT; verdict <= VERDICT_FAIL; verdict++)
        if (name == verdictName(verdict))
            return verdict;
    return -1;
}

namespace {
/* Where in the report the parser is: the objects and arrays this reader
   knows, and any other value, which it skips. */
enum Place { IN_ROOT, IN_FILES, IN_FILE, IN_RUNS, IN_RUN, IN_IDENTITY, IN_OTHER };

/* A run while its members come. (clang-tidy 14 takes the loop variable of
   the copy it generates for the array member for one of ours.) */
// NOLINTNEXTLINE(bugprone-reserved-identifier)
typedef struct PendingRun {
    RunFacts run;
    int haveIdentity, haveVerdict, haveTestIndex, haveOccurrence;
    int invalid; /* 1 once a member held what no report of ours does */
    std::string testName;
    std::string parts[IDENTITY_PARTS];
    long long occurrence;
} PendingRun;

/* The SAX handler: what it has read, and the first reason the report is
   no report of ours. */
class ReportReader {
public:
    JsonReport *report;
    std::string reportName;
    std::string problem; /* the first fault of the report's content; empty for none */
    std::string stopped; /* why the parse was stopped here; empty while it goes on */
    int sawVersion = 0, sawFiles = 0;

    std::vector<Place> places;
    std::string member; /* the name of the member whose value comes next */
    BaselineFile file;
    std::string fileText, relativeText;
    int haveRelative = 0, haveRuns = 0;
    PendingRun pending{};

    explicit ReportReader(JsonReport *r, const std::string &name) : report(r), reportName(name) {}

    void fault(const std::string &why)
    {
        if (problem.empty())
            problem = why;
    }

    Place top() const { return places.empty() ? IN_OTHER : places.back(); }

    /* Enters an object or array at place; false when it nests too deep. */
    bool enter(Place place)
    {
        if (places.size() >= REPORT_MOST_DEPTH) {
            stopped = "nested deeper than " + std::to_string(REPORT_MOST_DEPTH) + " levels";
            return false;
        }
        places.push_back(place);
        return true;
    }

    /* A value that is no object or array where a file or a run must be. */
    void scalar()
    {
        if (top() == IN_FILES)
            fault("a file without runs");
        else if (top() == IN_RUNS)
            fault(fileText + ": a run without its identity");
    }

    /* A value at the current place, as its member's kind. */
    void text(const std::string &value)
    {
        Place at = top();
        scalar();
        if (at == IN_ROOT && member == "created")
            report->created = value;
        else if (at == IN_FILE && member == "file")
            fileText = value;
        else if (at == IN_FILE && member == "relativePath") {
            relativeText = value;
            haveRelative = 1;
        } else if (at == IN_RUN && member == "verdict") {
            int verdict = verdictOf(value);
            pending.run.verdict = verdict;
            pending.haveVerdict = verdict >= 0;
        } else if (at == IN_IDENTITY && member == "testName")
            pending.testName = trimmedText(value);
        else if (at == IN_IDENTITY)
            for (int i = 0; i < IDENTITY_PARTS; i++)
                if (member == identityPartNames[i])
                    pending.parts[i] = trimmedText(value);
        if (at == IN_IDENTITY && (member == "testIndex" || member == "occurrence"))
            pending.invalid = 1;
    }

    void integer(long long value)
    {
        Place at = top();
        scalar();
        if (at == IN_ROOT && member == "formatVersion") {
            sawVersion = 1;
            report->formatVersion = value >= INT_MIN && value <= INT_MAX ? (int)value : -1;
        } else if (at == IN_RUN && member == "worstMargin") {
            pending.run.hasMargin = 1;
            pending.run.worstMargin = (double)value;
        } else if (at == IN_IDENTITY && member == "testIndex") {
            pending.haveTestIndex = 1;
            pending.run.testIndex = value >= -1 && value < TEST_COUNT ? (int)value : -2;
        } else if (at == IN_IDENTITY && member == "occurrence") {
            pending.haveOccurrence = 1;
            pending.occurrence = value;
        }
    }

    void number(double value)
    {
        Place at = top();
        scalar();
        if (at == IN_ROOT && member == "formatVersion") {
            sawVersion = 1;
            report->formatVersion = -1;
        } else if (at == IN_RUN && member == "worstMargin") {
            pending.run.hasMargin = std::isfinite(value);
            pending.run.worstMargin = pending.run.hasMargin ? value : 0.0;
        } else if (at == IN_IDENTITY && (member == "testIndex" || member == "occurrence"))
            pending.invalid = 1;
    }

    /* null, true or false. */
    void other(int isNull)
    {
        Place at = top();
        scalar();
        if (at == IN_ROOT && member == "formatVersion") {
            sawVersion = 1;
            report->formatVersion = -1;
        } else if (at == IN_IDENTITY && member == "testIndex" && isNull) {
            pending.haveTestIndex = 1;
            pending.run.testIndex = -1;
        } else if (at == IN_IDENTITY && (member == "testIndex" || member == "occurrence"))
            pending.invalid = 1;
    }

    /* A run's members have all come: check it and keep it. */
    void endRun()
    {
        PendingRun &p = pending;
        if (!p.haveIdentity) {
            fault(fileText + ": a run without its identity");
            return;
        }
        if (p.invalid || !p.haveVerdict || !p.haveTestIndex || !p.haveOccurrence || p.occurrence < 1 ||
            p.occurrence > MOST_OCCURRENCE) {
            fault(fileText + ": a run without a verdict, test or occurrence");
            return;
        }
        if (p.run.testIndex < -1) {
            fault(fileText + ": a run with a test index outside 0 to 26");
            return;
        }
        RunFacts &run = p.run;
        run.occurrence = (int)p.occurrence;
        CopyCharacters(run.record.testName, FIELD_SIZE, p.testName.data(), (int)p.testName.size());
        ResultRecord &r = run.record;
        char *fields[IDENTITY_PARTS] = {r.lRin,        r.lSgen,        r.freq,       r.hybridModel, r.hybridLevel,
                                        r.hybridDelay, r.jitterBuffer, r.packetSize, r.channels,    r.destination};
        std::vector<std::string> parts(p.parts, p.parts + IDENTITY_PARTS);
        for (int i = 0; i < IDENTITY_PARTS; i++)
            CopyCharacters(fields[i], FIELD_SIZE, parts[(size_t)i].data(), (int)parts[(size_t)i].size());
        std::string key = identityKeyOf(run.testIndex, p.testName, parts, run.occurrence);
        if (!file.byIdentity.emplace(key, file.runs.size()).second) {
            fault(fileText + ": two runs of the same identity and occurrence");
            return;
        }
        file.runs.push_back(run);
    }

    void endFile()
    {
        if (!haveRuns)
            fault((fileText.empty() ? std::string("") : fileText + ": ") + "a file without runs");
        file.name = fileText + " in " + reportName;
        /* A report of version 1 has no relative path: the file's name as
           given, without its folders, is what it was then. */
        file.relativePath = haveRelative && !relativeText.empty() ? relativeText : baseName(fileText);
        /* The runs kept without the room their vector grew into. */
        file.runs.shrink_to_fit();
        report->files.push_back(std::move(file));
        file = BaselineFile{};
    }

    /* The SAX interface. */
    bool null()
    {
        other(1);
        return true;
    }
    bool boolean(bool)
    {
        other(0);
        return true;
    }
    bool number_integer(nlohmann::json::number_integer_t value)
    {
        integer(value);
        return true;
    }
    bool number_unsigned(nlohmann::json::number_unsigned_t value)
    {
        /* Beyond a long long it is still a whole number: no test index,
           occurrence or version, but a margin. */
        if (value <= (nlohmann::json::number_unsigned_t)LLONG_MAX)
            integer((long long)value);
        else if (top() == IN_RUN && member == "worstMargin")
            number((double)value);
        else
            integer(LLONG_MAX);
        return true;
    }
    bool number_float(nlohmann::json::number_float_t value, const nlohmann::json::string_t &)
    {
        number(value);
        return true;
    }
    bool string(nlohmann::json::string_t &value)
    {
        text(value);
        return true;
    }
    bool binary(nlohmann::json::binary_t &) { return true; }
    bool key(nlohmann::json::string_t &name)
    {
        member = name;
        return true;
    }
    bool start_object(std::size_t)
    {
        Place at = top();
        Place place = IN_OTHER;
        if (places.empty())
            place = IN_ROOT;
        else if (at == IN_FILES) {
            place = IN_FILE;
            fileText.clear();
            relativeText.clear();
            haveRelative = haveRuns = 0;
        } else if (at == IN_RUNS) {
            place = IN_RUN;
            pending = PendingRun{};
            pending.run.testIndex = -1;
        } else if (at == IN_RUN && member == "identity") {
            place = IN_IDENTITY;
            pending.haveIdentity = 1;
        }
        if (at == IN_ROOT && member == "files")
            sawFiles = -1;
        member.clear();
        return enter(place);
    }
    bool end_object()
    {
        Place at = top();
        places.pop_back();
        if (at == IN_RUN)
            endRun();
        else if (at == IN_FILE)
            endFile();
        return true;
    }
    bool start_array(std::size_t)
    {
        Place at = top();
        Place place = IN_OTHER;
        if (at == IN_ROOT && member == "files" && sawFiles == 0) {
            place = IN_FILES;
            sawFiles = 1;
        } else if (at == IN_FILE && member == "runs") {
            place = IN_RUNS;
            haveRuns = 1;
        } else if (at == IN_FILES)
            fault("a file without runs");
        else if (at == IN_RUNS)
            fault(fileText + ": a run without its identity");
        return enter(place);
    }
    bool end_array()
    {
        places.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        if (stopped.empty())
            stopped = NOT_A_REPORT;
        return false;
    }
};
} // namespace

/* The parse stops at the first syntax error or at the depth limit; a
   fault of the content is kept and said once the whole text has parsed, so
   that a report of another format version is named as that first. */
int readJsonReportText(const std::string &text, const std::string &reportName, JsonReport *report, char *err)
{
    *report = JsonReport{};
    ReportReader reader(report, reportName);
    bool parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, true);
    if (!parsed || !reader.stopped.empty())
        return setError(err, "%s", reader.stopped.empty() ? NOT_A_REPORT : reader.stopped.c_str());
    /* The root must be an object: a scalar or an array at the top is no
       report. */
    if (text.find_first_not_of(" \t\r\n") == std::string::npos || text[text.find_first_not_of(" \t\r\n")] != '{')
        return setError(err, "%s", NOT_A_REPORT);
    if (!reader.sawVersion || report->formatVersion < JSON_OLDEST_FORMAT_VERSION ||
        report->formatVersion > JSON_FORMAT_VERSION) {
        std::string version = reader.sawVersion && report->formatVersion >= 0
                                  ? std::to_string(report->formatVersion)
                                  : std::string(reader.sawVersion ? "other" : "none");
        return setError(err, "a JSON report of format version %s, not %d to %d", version.c_str(),
                        JSON_OLDEST_FORMAT_VERSION, JSON_FORMAT_VERSION);
    }
    if (reader.sawFiles != 1)
        return setError(err, "%s", "a JSON report without files");
    if (!reader.problem.empty())
        return setError(err, "%s", reader.problem.c_str());
    return 0;
}

int readJsonReportBytes(const char *path, std::string *text, char *err)
{
    int handle = OpenRegularFile(path, MOST_REPORT_BYTES);
    if (handle == 0) {
        int kind = FileKind(path, nullptr, err);
        if (kind < 0)
            return -1;
        return setError(err, "%s",
                        kind == FILE_KIND_REGULAR   ? "too large for a JSON report"
                        : kind == FILE_KIND_MISSING ? strerror(ENOENT)
                                                    : "not a regular file");
    }
    if (handle < 0)
        return setError(err, "%s", strerror(errno));
    /* Read into room of the file's size, not grown by doubling. */
    long long size = 0;
    if (FileKind(path, &size, nullptr) == FILE_KIND_REGULAR && size > 0 && size <= MOST_REPORT_BYTES)
        text->reserve(text->size() + (size_t)size);
    char buffer[1 << 16];
    int n;
    while ((n = CVI_ReadFile(handle, buffer, (int)sizeof buffer)) > 0)
        text->append(buffer, (size_t)n);
    int readError = n < 0 ? errno : 0;
    CVI_CloseFile(handle);
    if (readError != 0)
        return setError(err, "%s", strerror(readError));
    return 0;
}

int readJsonReportFile(const char *path, JsonReport *report, char *err)
{
    std::string text;
    if (readJsonReportBytes(path, &text, err) < 0)
        return -1;
    return readJsonReportText(text, path, report, err);
}

int readBaselineReport(const std::string &text, const std::string &reportName, Baseline *baseline, char *err)
{
    JsonReport report;
    if (readJsonReportText(text, reportName, &report, err) < 0)
        return -1;
    baseline->fromReport = 1;
    for (BaselineFile &file : report.files)
        baseline->files.push_back(std::move(file));
    return 0;
}
