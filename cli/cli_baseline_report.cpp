/*
 * A JSON report that --json wrote, read back as a baseline: each file's runs
 * with their identity, verdict and worst margin, indexed by identity. The
 * report is parsed with nlohmann-json (Debian's nlohmann-json3-dev, header
 * only), which checks the UTF-8 and the nesting that a hand-written reader
 * would have to; what it may hold is checked member by member, since the
 * file may have been edited or come from another program.
 */
#include "cli/cli.h"

#include "g168/g168.h"
#include "import/baseline.h"
#include "platform/files/texts.h"
#include "state/state.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

/* Sets *reason to why, and returns -1. */
static int refuse(std::string *reason, const std::string &why)
{
    *reason = why;
    return -1;
}

/* The last part of a path. */
static std::string baseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* A JSON member that is a string, without the blanks around it as an
   identity holds its parts, or "" when it is missing or null. */
static std::string textMember(const nlohmann::json &object, const char *name)
{
    auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return "";
    std::string text = found->get<std::string>();
    size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

static void copyField(char *field, const std::string &text)
{
    CopyCharacters(field, FIELD_SIZE, text.data(), (int)text.size());
}

/* The VERDICT_* of a verdict's name; -1 for none. */
static int verdictOf(const std::string &name)
{
    for (int verdict = VERDICT_NO_LIMIT; verdict <= VERDICT_FAIL; verdict++)
        if (name == verdictName(verdict))
            return verdict;
    return -1;
}

/* One run of a report's file into *run and its identity's key into *key.
   Returns 0, or -1 with why in *reason. */
static int reportRun(const nlohmann::json &entry, RunFacts *run, std::string *key, std::string *reason)
{
    *run = RunFacts{};
    auto identity = entry.find("identity");
    if (!entry.is_object() || identity == entry.end() || !identity->is_object()) {
        *reason = "a run without its identity";
        return -1;
    }
    int verdict = verdictOf(textMember(entry, "verdict"));
    auto index = identity->find("testIndex");
    auto occurrence = identity->find("occurrence");
    if (verdict < 0 || index == identity->end() || occurrence == identity->end() ||
        !occurrence->is_number_integer() || occurrence->get<long long>() < 1 ||
        occurrence->get<long long>() > 1000000000 || !(index->is_null() || index->is_number_integer())) {
        *reason = "a run without a verdict, test or occurrence";
        return -1;
    }
    /* The range is checked on the number as read: made an int first,
       4294967296 would be test 0. */
    long long test = -1;
    if (index->is_number_unsigned())
        test = index->get<unsigned long long>() < TEST_COUNT ? (long long)index->get<unsigned long long>()
                                                             : TEST_COUNT;
    else if (!index->is_null())
        test = index->get<long long>();
    if (test < -1 || test >= TEST_COUNT) {
        *reason = "a run with a test index outside 0 to 26";
        return -1;
    }
    run->testIndex = (int)test;
    run->verdict = verdict;
    run->occurrence = (int)occurrence->get<long long>();
    auto margin = entry.find("worstMargin");
    run->hasMargin = margin != entry.end() && margin->is_number();
    run->worstMargin = run->hasMargin ? margin->get<double>() : 0.0;
    std::string testName = textMember(*identity, "testName");
    copyField(run->record.testName, testName);
    std::vector<std::string> parts;
    for (const char *name : identityPartNames)
        parts.push_back(textMember(*identity, name));
    ResultRecord &r = run->record;
    char *fields[IDENTITY_PARTS] = {r.lRin,        r.lSgen,        r.freq,       r.hybridModel, r.hybridLevel,
                                    r.hybridDelay, r.jitterBuffer, r.packetSize, r.channels,    r.destination};
    for (int i = 0; i < IDENTITY_PARTS; i++)
        copyField(fields[i], parts[(size_t)i]);
    *key = identityKeyOf(run->testIndex, testName, parts, run->occurrence);
    return 0;
}

int readBaselineReport(const std::string &text, const std::string &reportName, Baseline *baseline,
                       std::string *reason)
{
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return refuse(reason, "not a JSON report of " PROGRAM_NAME);
    auto version = document.find("formatVersion");
    if (version == document.end() || !version->is_number_integer() ||
        version->get<long long>() != JSON_FORMAT_VERSION) {
        std::string found = version == document.end() ? "none" : version->dump();
        return refuse(reason,
                      "a JSON report of format version " + found + ", not " + std::to_string(JSON_FORMAT_VERSION));
    }
    auto files = document.find("files");
    if (files == document.end() || !files->is_array())
        return refuse(reason, "a JSON report without files");
    baseline->fromReport = 1;
    for (const nlohmann::json &entry : *files) {
        auto runs = entry.find("runs");
        if (!entry.is_object() || runs == entry.end() || !runs->is_array())
            return refuse(reason, "a file without runs");
        BaselineFile file;
        std::string name = textMember(entry, "file");
        file.name = name + " in " + reportName;
        file.fileName = baseName(name);
        for (const nlohmann::json &item : *runs) {
            RunFacts run;
            std::string key, why;
            if (reportRun(item, &run, &key, &why) < 0)
                return refuse(reason, name + ": " + why);
            if (!file.byIdentity.emplace(key, file.runs.size()).second)
                return refuse(reason, name + ": two runs of the same identity and occurrence");
            file.runs.push_back(run);
        }
        baseline->files.push_back(std::move(file));
    }
    return 0;
}
