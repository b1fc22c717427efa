/*
 * kovan-report's option table against what is made from it and what is
 * written beside it: the --help text, the manual page help2man made at
 * build time (with its include file's parts), getopt_long's parsing and
 * the JSON report's options. The options' behaviour is for the end-to-end
 * tests of the command line. And the inputs of a batch as its parent gives
 * them to a child started again.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <getopt.h>
#include <string.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string fileText(const char *path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* A roff text as man shows its words: fonts dropped, "\-" a dash. */
std::string roffPlain(const std::string &roff)
{
    static const std::regex fonts(R"(\\f[BIRP]|\\,|\\/)");
    std::string text = std::regex_replace(roff, fonts, "");
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
            out += '-';
            i++;
        } else {
            out += text[i];
        }
    }
    return out;
}

/* The long options a text names ("--output-dir", "--strict=regressions"
   counts as "--strict"), without the dashes. */
std::set<std::string> namedLongOptions(const std::string &text)
{
    static const std::regex name(R"((^|[^-\w])--([a-z][a-z-]*[a-z]))");
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
        names.insert((*it)[2]);
    return names;
}

std::set<std::string> tableLongNames(void)
{
    std::set<std::string> names;
    for (size_t i = 0; i < cliOptionCount; i++)
        names.insert(cliOptionTable[i].longName);
    return names;
}

/* The names part of each option line of --help: "  -o, --output=FILE". */
std::vector<std::string> helpOptionLines(const std::string &help)
{
    static const std::regex line(R"((?:^|\n)((?:  -\w, |      )--[a-z-]+(?:=[A-Za-z]+)?)(?:  |\n))");
    std::vector<std::string> lines;
    for (std::sregex_iterator it(help.begin(), help.end(), line), end; it != end; ++it)
        lines.push_back((*it)[1]);
    return lines;
}

/* The names line of each .TP item of the manual page's OPTIONS section,
   as man shows it: "-o, --output=FILE". */
std::vector<std::string> manOptionLines(const std::string &page)
{
    size_t from = page.find("\n.SH OPTIONS\n");
    size_t to = page.find("\n.SH ", from + 1);
    std::vector<std::string> lines;
    std::istringstream section(page.substr(from, to - from));
    std::string line;
    while (std::getline(section, line))
        if (line == ".TP" && std::getline(section, line))
            lines.push_back(roffPlain(line));
    return lines;
}

std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first);
}

TEST(OptionTable, HelpAndManualPageListTheTableRowForRow)
{
    std::string help = cliHelpText();
    std::string page = fileText(KOVAN_MAN_PAGE);
    ASSERT_NE(page.find(".SH OPTIONS"), std::string::npos) << KOVAN_MAN_PAGE;
    std::vector<std::string> rows;
    rows.reserve(cliOptionCount);
    for (size_t i = 0; i < cliOptionCount; i++)
        rows.push_back(cliOptionNames(cliOptionTable[i]));
    EXPECT_EQ(helpOptionLines(help), rows);
    std::vector<std::string> shown;
    shown.reserve(rows.size());
    for (const std::string &row : rows)
        shown.push_back(trimmed(row));
    EXPECT_EQ(manOptionLines(page), shown);

    /* Each row's help, line by line, in --help and in the page. */
    std::string plainPage = roffPlain(page);
    for (size_t i = 0; i < cliOptionCount; i++) {
        std::istringstream lines(cliOptionTable[i].help);
        std::string line;
        while (std::getline(lines, line)) {
            EXPECT_NE(help.find(line + "\n"), std::string::npos) << line;
            EXPECT_NE(plainPage.find(line + "\n"), std::string::npos) << line;
        }
    }

    /* Whatever the prose around the options names, the help's and the
       include file's (FILES, SEE ALSO), is an option of the table. */
    std::set<std::string> names = tableLongNames();
    for (const std::set<std::string> &named :
         {namedLongOptions(help), namedLongOptions(plainPage), namedLongOptions(roffPlain(fileText(KOVAN_H2M)))})
        for (const std::string &name : named) {
            EXPECT_TRUE(names.count(name)) << "--" << name << " is no option";
        }
}

/* A command line that gives row's option with an argument it takes, and
   what else that option needs. */
std::vector<std::string> commandLineOf(const CliOption &row)
{
    std::vector<std::string> args = {"kovan-report", "-a", "--baseline=old.csv"};
    std::string option = std::string("--") + row.longName;
    if (row.argument == optional_argument && row.argumentName)
        option += std::string("=") + row.argumentName;
    else if (row.argument == required_argument)
        option += strcmp(row.argumentName, "N") == 0 || strcmp(row.argumentName, "DB") == 0
                      ? "=3"
                      : std::string("=given-") + row.longName;
    args.push_back(option);
    /* An option recorded with another needs that other (--history-depth
       needs --history); --baseline is given already. */
    if (row.recordedWith && strcmp(row.recordedWith, "baseline") != 0)
        args.push_back(std::string("--") + row.recordedWith + "=given");
    args.push_back("x.csv");
    return args;
}

TEST(OptionTable, EveryGivenOptionIsInTheReportsOptions)
{
    for (size_t i = 0; i < cliOptionCount; i++) {
        const CliOption &row = cliOptionTable[i];
        if (row.record == RECORD_NEVER)
            continue;
        std::vector<std::string> args = commandLineOf(row);
        std::vector<char *> argv;
        argv.reserve(args.size());
        for (std::string &arg : args)
            argv.push_back(arg.data());
        SCOPED_TRACE(args[3]);
        CliOptions options;
        optind = 0; /* getopt_long starts afresh */
        ASSERT_EQ(parseOptions((int)argv.size(), argv.data(), &options), -1);
        std::string value;
        int found = 0;
        for (const auto &[key, json] : cliOptionsJson(options))
            if (key == row.jsonKey) {
                found++;
                value = json;
            }
        ASSERT_EQ(found, 1) << row.jsonKey;
        if (row.argument == required_argument && value != "3") {
            EXPECT_EQ(value, "\"given-" + std::string(row.longName) + "\"");
        } else if (row.argument != required_argument) {
            EXPECT_EQ(value, "true");
        }
    }

    /* Not given, an option the table records only when given is left out. */
    std::vector<std::string> args = {"kovan-report", "x.csv"};
    std::vector<char *> argv = {args[0].data(), args[1].data()};
    CliOptions options;
    optind = 0;
    ASSERT_EQ(parseOptions(2, argv.data(), &options), -1);
    std::set<std::string> keys;
    for (const auto &option : cliOptionsJson(options))
        keys.insert(option.first);
    for (size_t i = 0; i < cliOptionCount; i++) {
        if (cliOptionTable[i].jsonKey) {
            EXPECT_EQ(keys.count(cliOptionTable[i].jsonKey), cliOptionTable[i].record == RECORD_ALWAYS ? 1u : 0u)
                << cliOptionTable[i].jsonKey;
        }
    }
}

TEST(OptionTable, KeysAndNamesAreUnique)
{
    std::set<std::string> keys, shorts;
    for (size_t i = 0; i < cliOptionCount; i++) {
        const CliOption &row = cliOptionTable[i];
        if (row.jsonKey) {
            EXPECT_TRUE(keys.insert(row.jsonKey).second) << row.jsonKey;
        }
        for (const char *c = row.shortNames; c && *c; c++)
            EXPECT_TRUE(shorts.insert(std::string(1, *c)).second) << *c;
        /* Rows of one long name follow each other and take an optional argument. */
        if (i > 0 && strcmp(cliOptionTable[i - 1].longName, row.longName) == 0) {
            EXPECT_EQ(row.argument, optional_argument) << row.longName;
        }
        for (size_t j = i + 2; j < cliOptionCount; j++) {
            if (strcmp(cliOptionTable[j].longName, row.longName) == 0) {
                EXPECT_EQ(strcmp(cliOptionTable[j - 1].longName, row.longName), 0) << row.longName;
            }
        }
    }
}

} // namespace

/* What a batch's parent gives a child started again comes back as it was,
   names of any bytes included; anything else is refused, never read as
   other inputs. */
TEST(BatchJobs, TheParentsInputsComeBackAsTheyWere)
{
    struct Fields {
        std::string name, path, relativePath, target;
        int firstOfName;
        std::string savedByEarlier;
    } fields[] = {
        {"run (2).csv", "C:/data/run (2).csv", "run (2).csv", "C:/data/run", 0, "C:/data/run (2).xlsx"},
        {"res/a \"b\" \\c.csv", "/tmp/res/a \"b\" \\c.csv", "a \"b\" \\c.csv", "/tmp/res/a", 1, ""},
        {std::string("nul\0and:12:colons\n.csv", 22), "/x/\xc3\xa9t\xc3\xa9.csv", "", "", 1, ""},
        {"", "", "", "", 1, ""},
    };
    std::vector<ResultInput> given;
    for (const Fields &f : fields) {
        ResultInput input;
        input.name = f.name;
        input.path = f.path;
        input.relativePath = f.relativePath;
        input.target = f.target;
        input.firstOfName = f.firstOfName;
        input.savedByEarlier = f.savedByEarlier;
        given.push_back(input);
    }
    std::string text = batchJobsText(given);
    std::vector<ResultInput> back;
    ASSERT_EQ(readBatchJobs(text, &back), 0);
    ASSERT_EQ(back.size(), given.size());
    for (size_t i = 0; i < given.size(); i++) {
        EXPECT_EQ(back[i].name, given[i].name) << i;
        EXPECT_EQ(back[i].path, given[i].path) << i;
        EXPECT_EQ(back[i].relativePath, given[i].relativePath) << i;
        EXPECT_EQ(back[i].target, given[i].target) << i;
        EXPECT_EQ(back[i].firstOfName, given[i].firstOfName) << i;
        EXPECT_EQ(back[i].savedByEarlier, given[i].savedByEarlier) << i;
    }
    EXPECT_EQ(readBatchJobs("", &back), 0);
    EXPECT_TRUE(back.empty());
    /* Cut anywhere, a digit changed, a flag not 0 or 1, a length beyond the
       text: refused. */
    for (size_t cut = 1; cut < text.size(); cut++)
        EXPECT_TRUE(readBatchJobs(text.substr(0, cut), &back) < 0 || back.size() < given.size()) << cut;
    for (const char *bad : {"1:a", "x:a0:0:0:0:0:1:1", "1:a0:0:0:0:1:2", "99999999999999999999:a", "5:ab", "-1:"})
        EXPECT_EQ(readBatchJobs(bad, &back), -1) << bad;
}
