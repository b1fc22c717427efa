/*
 * The comparison with a baseline: which runs share an identity, the stable
 * name it gives them, the change rule at and around the tolerance, matching
 * by identity and occurrence, and a baseline result file judged as its
 * import would judge it without anything written.
 */
#include "g168/g168.h"
#include "import/baseline.h"
#include "import/import.h"
#include "import/import_testing.h"
#include "platform/files/texts.h"
#include "reports/reports.h"
#include "state/state.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
/* A run as the identity sees it. */
RunFacts identityRun(const char *testName, const char *lRin = "-20", const char *channels = "1",
                     const char *destination = "ECAN 1")
{
    // Value initialisation leaves the fields not set below empty, so frequency and hybrid
    // conditions stay out of the identity until a test fills them in.
    RunFacts run = {};
    CopyText(run.record.testName, FIELD_SIZE, testName, -1);
    CopyText(run.record.lRin, FIELD_SIZE, lRin, -1);
    CopyText(run.record.lSgen, FIELD_SIZE, "-40", -1);
    CopyText(run.record.channels, FIELD_SIZE, channels, -1);
    CopyText(run.record.destination, FIELD_SIZE, destination, -1);
    // This is looked up from the copied name, so it has to follow the copy. A test that changes
    // record.testName afterwards must look the index up again, or the two disagree.
    run.testIndex = getTestName(run.record.testName);
    // Two runs built here with the same arguments therefore have equal keys even when the
    // occurrence is counted in. A test that wants a second run of one identity sets 2 itself or
    // lets the indexing or matching count it.
    run.occurrence = 1;
    return run;
}

RunFacts judgedRun(int verdict, double worstMargin, int hasMargin = 1)
{
    // One fixed identity for all, so that callers vary nothing but the verdict and the margin.
    // Margins are in dB relative to the limit: -5 is 5 dB inside it, 1 is 1 dB over it. Verdicts
    // without a limit pass hasMargin 0, and their margin of 0 is then a filler, not a result at
    // the limit.
    RunFacts run = identityRun("G.168(2007) 2Aa - x");
    run.verdict = verdict;
    run.hasMargin = hasMargin;
    run.worstMargin = worstMargin;
    return run;
}
} // namespace

TEST(Baseline, RunsShareAnIdentityByTestConditionsChannelAndDestination)
{
    // The words after the dash differ from those in most cases below on purpose: for a test that
    // is recognised, "Convergence w/NLP" and "x" must give the same identity.
    RunFacts base = identityRun("G.168(2007) 2Aa - Convergence w/NLP");
    struct {
        const char *what;
        RunFacts other;
        bool same;
    } cases[] = {
        {"the same fields", identityRun("G.168(2007) 2Aa - Convergence w/NLP"), true},
        {"the older naming of the test", identityRun("2a - Convergence"), true},
        {"blanks around the fields", identityRun("G.168(2007) 2Aa - x", " -20 ", "1 ", " ECAN 1"), true},
        {"another test", identityRun("G.168(2007) 2Ab - x"), false},
        {"another L Rin", identityRun("G.168(2007) 2Aa - x", "-10"), false},
        {"another channel", identityRun("G.168(2007) 2Aa - x", "-20", "2"), false},
        {"another destination", identityRun("G.168(2007) 2Aa - x", "-20", "1", "ECAN 2"), false},
    };
    // Key and name are checked against the same expectation, because matching uses the key while
    // reports show the name: two runs must share both or neither.
    for (auto &c : cases) {
        EXPECT_EQ(identityKey(c.other, 1) == identityKey(base, 1), c.same) << c.what;
        EXPECT_EQ(identityName(c.other) == identityName(base), c.same) << c.what;
    }
    /* Date, time, span and samples are not part of it; the occurrence is. */
    RunFacts later = base;
    CopyText(later.record.date, FIELD_SIZE, "01/01/2027", -1);
    CopyText(later.record.spanName, FIELD_SIZE, "Span B", -1);
    later.record.deltaT = 0.05;
    EXPECT_EQ(identityKey(later, 1), identityKey(base, 1));
    // The second argument of identityKey says whether the occurrence counts. With 1 the second run
    // of an identity has a key of its own; with 0 both runs fall under one key, which is what
    // counting occurrences needs.
    later.occurrence = 2;
    EXPECT_NE(identityKey(later, 1), identityKey(base, 1));
    EXPECT_EQ(identityKey(later, 0), identityKey(base, 0));
    /* No field's content makes two identities equal: a field that holds
       the byte that once joined the parts, or a digit and colon as the
       key's lengths are written. */
    struct {
        const char *what;
        // Each pair would collide if the parts were simply joined with \x1f. In the first,
        // "1\x1fE" and "" join to the same bytes as "1" and "E\x1f"; in the last, "Echo\x1f-20"
        // and "" match "Echo" and "-20\x1f" in the same way. The literal "1\x1f" "E" is split
        // because a hex escape takes in every hex digit that follows, so an unsplit E would become
        // part of the escape.
        RunFacts a, b;
    } apart[] = {
        {"a unit separator moved from the channel to the destination",
         identityRun("G.168(2007) 2Aa - x", "-20",
                     "1\x1f"
                     "E",
                     ""),
         identityRun("G.168(2007) 2Aa - x", "-20", "1", "E\x1f")},
        {"a length and colon in a field", identityRun("G.168(2007) 2Aa - x", "-20", "1:1", "1"),
         identityRun("G.168(2007) 2Aa - x", "-20", "1", "1:1")},
        {"an unknown test's name that holds the separator", identityRun("Echo\x1f-20", ""),
         identityRun("Echo", "-20\x1f")},
    };
    for (auto &c : apart) {
        RunFacts second = c.b;
        // With a different occurrence on one side, the number in the key must not make up for a
        // difference in the fields either.
        second.occurrence = 2;
        EXPECT_NE(identityKey(c.a, 1), identityKey(c.b, 1)) << c.what;
        EXPECT_NE(identityKey(c.a, 1), identityKey(second, 1)) << c.what;
        EXPECT_NE(identityKey(c.a, 0), identityKey(c.b, 0)) << c.what;
    }
    /* Unknown tests are told apart by their whole name. */
    EXPECT_NE(identityKey(identityRun("Echo check A"), 1), identityKey(identityRun("Echo check B"), 1));
    // Surrounding blanks are dropped from an unknown test's name too, as they are from the other
    // fields, so the padding of a result file does not make a new identity.
    EXPECT_EQ(identityKey(identityRun("Echo check A"), 1), identityKey(identityRun(" Echo check A "), 1));
}

TEST(Baseline, TheIdentityNameIsStableAndReadable)
{
    RunFacts conditions = identityRun("G.168(2007) 2Aa - Convergence w/NLP", "-10", "1-2", "ECAN A");
    // Replaces the -40 that identityRun sets, so the expected "L Sgen -30" shows that the name is
    // read from the record.
    CopyText(conditions.record.lSgen, FIELD_SIZE, "-30", -1);
    CopyText(conditions.record.freq, FIELD_SIZE, "1004", -1);
    CopyText(conditions.record.hybridModel, FIELD_SIZE, "1", -1);
    CopyText(conditions.record.hybridLevel, FIELD_SIZE, "-6.0", -1);
    CopyText(conditions.record.hybridDelay, FIELD_SIZE, "8", -1);
    RunFacts plain = identityRun("G.168(2007) 4  - Double talk", "", "3", "");
    // identityRun fills in L Sgen without being asked, which would put "(L Sgen -40)" into the
    // name. With every condition empty the parentheses must vanish altogether, and with an empty
    // destination the "to" as well.
    plain.record.lSgen[0] = '\0';
    RunFacts second = plain;
    // The first occurrence carries no number, so a name does not change when a second run of the
    // same identity turns up later; only that second run gets " #2".
    second.occurrence = 2;
    RunFacts unknown = identityRun("Echo check", "", "", "");
    unknown.record.lSgen[0] = '\0';
    // A run with nothing to name it still needs a text that can be shown, hence "unidentified" and
    // not an empty string.
    RunFacts nameless = identityRun("", "", "", "");
    nameless.record.lSgen[0] = '\0';
    // Here the words after the dash stay in the name, unlike "Double talk" above, and the two
    // blanks before the dash become one.
    RunFacts gsm = identityRun("G.168(2007) 13A  - GSMFR", "", "", "");
    gsm.record.lSgen[0] = '\0';
    struct {
        const RunFacts *run;
        const char *name;
    } cases[] = {
        {&conditions, "2Aa (L Rin -10, L Sgen -30, Freq 1004, Hybrid 1/-6.0/8) ch 1-2 to ECAN A"},
        {&plain, "4 ch 3"},
        {&second, "4 ch 3 #2"},
        {&unknown, "Echo check"},
        {&nameless, "unidentified"},
        {&gsm, "13A - GSMFR"},
    };
    for (auto &c : cases)
        EXPECT_EQ(identityName(*c.run), c.name);
}

TEST(Baseline, TheChangeFollowsVerdictsAndMarginsAroundTheTolerance)
{
    // The rows read in order of time, baseline first, while compareRuns takes the present run
    // first; the call below swaps them. With equal verdicts the change in margin decides, and it
    // must exceed the tolerance: -5 to -4 is 1.00 dB and stays the same, -5 to -3.99 is 1.01 dB
    // and is worse. Differences below 0.01 dB do not count, so 1.0000001 dB is still the same.
    // Losing the limit after a PASS or a FAIL is a regression, as the run no longer proves
    // anything.
    struct {
        const char *what;
        RunFacts before, now;
        double tolerance;
        int change;
    } cases[] = {
        {"PASS to FAIL", judgedRun(VERDICT_PASS, -5), judgedRun(VERDICT_FAIL, 1), 1.0, CHANGE_REGRESSION},
        {"FAIL to PASS", judgedRun(VERDICT_FAIL, 1), judgedRun(VERDICT_PASS, -5), 1.0, CHANGE_FIXED},
        {"PASS, 3 dB worse", judgedRun(VERDICT_PASS, -5), judgedRun(VERDICT_PASS, -2), 1.0, CHANGE_WORSE},
        {"PASS, exactly the tolerance worse", judgedRun(VERDICT_PASS, -5), judgedRun(VERDICT_PASS, -4), 1.0,
         CHANGE_SAME},
        {"PASS, 0.01 dB beyond the tolerance", judgedRun(VERDICT_PASS, -5), judgedRun(VERDICT_PASS, -3.99), 1.0,
         CHANGE_WORSE},
        {"PASS, noise below 0.01 dB", judgedRun(VERDICT_PASS, -5.0), judgedRun(VERDICT_PASS, -3.9999999), 1.0,
         CHANGE_SAME},
        {"PASS, 2 dB better", judgedRun(VERDICT_PASS, -5), judgedRun(VERDICT_PASS, -7), 1.0, CHANGE_BETTER},
        {"FAIL both times, worse", judgedRun(VERDICT_FAIL, 1), judgedRun(VERDICT_FAIL, 4), 1.0, CHANGE_WORSE},
        {"a known FAIL from at the limit to 8.10 dB over", judgedRun(VERDICT_FAIL, 0),
         judgedRun(VERDICT_FAIL, 8.1), 1.0, CHANGE_WORSE},
        {"PASS far from the limit, 8 dB of noise", judgedRun(VERDICT_PASS, -37.25),
         judgedRun(VERDICT_PASS, -29.15), 1.0, CHANGE_WORSE},
        {"PASS to no limit", judgedRun(VERDICT_PASS, -5), judgedRun(VERDICT_NO_LIMIT, 0, 0), 1.0,
         CHANGE_REGRESSION},
        {"FAIL to no limit", judgedRun(VERDICT_FAIL, 1), judgedRun(VERDICT_NO_LIMIT, 0, 0), 1.0,
         CHANGE_REGRESSION},
        {"no limit both times", judgedRun(VERDICT_NO_LIMIT, 0, 0), judgedRun(VERDICT_NO_LIMIT, 0, 0), 1.0,
         CHANGE_SAME},
        {"NoRq to no limit", judgedRun(VERDICT_NORQ, 0, 0), judgedRun(VERDICT_NO_LIMIT, 0, 0), 1.0, CHANGE_SAME},
        {"FAIL both times, better", judgedRun(VERDICT_FAIL, 4), judgedRun(VERDICT_FAIL, 1), 1.0, CHANGE_BETTER},
        {"no limit to FAIL", judgedRun(VERDICT_NO_LIMIT, 0, 0), judgedRun(VERDICT_FAIL, 1), 1.0, CHANGE_SAME},
        {"PASS to NoRq", judgedRun(VERDICT_PASS, -5), judgedRun(VERDICT_NORQ, 0, 0), 1.0, CHANGE_SAME},
        {"tolerance 0, 0.01 dB worse", judgedRun(VERDICT_PASS, -5), judgedRun(VERDICT_PASS, -4.99), 0.0,
         CHANGE_WORSE},
        {"tolerance 5, 3 dB worse", judgedRun(VERDICT_PASS, -5), judgedRun(VERDICT_PASS, -2), 5.0, CHANGE_SAME},
    };
    // Both sides go through changeName so that a failure prints the words for the change instead
    // of two numbers.
    for (auto &c : cases)
        EXPECT_STREQ(changeName(compareRuns(c.now, c.before, c.tolerance)), changeName(c.change)) << c.what;
}

/* Runs found again however they are ordered; runs of one identity by their
   occurrence; a run without a partner new, a baseline run without one
   missing. */
TEST(Baseline, MatchingGoesByIdentityAndOccurrence)
{
    BaselineFile file;
    RunFacts a = judgedRun(VERDICT_PASS, -5), twiceFirst = identityRun("G.168(2007) 3C - x"),
             dropped = identityRun("G.168(2007) 2Ab - x");
    RunFacts twiceSecond = twiceFirst;
    twiceFirst.verdict = VERDICT_PASS;
    twiceSecond.verdict = VERDICT_FAIL;
    dropped.verdict = VERDICT_PASS;
    file.runs = {a, twiceFirst, twiceSecond, dropped};
    // Both 3C runs were built with occurrence 1 and would share a key. Indexing numbers them in
    // file order, 1 and 2, and has to come before any matching against the file.
    indexBaselineFile(&file);
    EXPECT_EQ(file.runs[1].occurrence, 1);
    EXPECT_EQ(file.runs[2].occurrence, 2);

    /* This build: the 3C runs first, both passing, then 2Aa failing, then a
       new one. */
    RunFacts now[] = {identityRun("G.168(2007) 3C - y"), identityRun("G.168(2007) 3C - y"),
                      judgedRun(VERDICT_FAIL, 2), identityRun("G.168(2007) 3C - x", "-20", "9")};
    now[0].verdict = now[1].verdict = now[3].verdict = VERDICT_PASS;
    // Positions in file.runs, worked out by hand: the first 3C run finds the first 3C at 1, the
    // second the one at 2, and 2Aa finds position 0 although it comes third here. The last has the
    // test of the 3C runs but channel 9, so it has no partner and gets -1.
    int expectedIndex[] = {1, 2, 0, -1};
    int expectedChange[] = {CHANGE_SAME, CHANGE_FIXED, CHANGE_REGRESSION, CHANGE_NEW};
    // The match holds state across the calls: how often an identity has come up so far and which
    // baseline runs were found. One import needs one BaselineMatch, fed in the order of its runs.
    BaselineMatch match;
    std::vector<RunFacts> runs;
    for (int i = 0; i < 4; i++) {
        // The call also writes the occurrence and the baseline's part into the run, so the copy
        // for the totals is taken after it.
        EXPECT_EQ(matchBaselineRun(&match, &file, &now[i], 1.0), expectedIndex[i]) << i;
        EXPECT_STREQ(changeName(now[i].baseline.change), changeName(expectedChange[i])) << i;
        runs.push_back(now[i]);
    }
    EXPECT_EQ(now[1].occurrence, 2);
    // The run keeps what its partner had, not what it has itself: now[1] passes, but its baseline
    // verdict is the FAIL of file.runs[2].
    EXPECT_EQ(now[1].baseline.verdict, VERDICT_FAIL);
    EXPECT_DOUBLE_EQ(now[2].baseline.worstMargin, -5.0);
    // This is right only after the last run was matched, since a baseline run counts as missing
    // until something finds it. Here 2Ab at position 3 is left.
    std::vector<RunFacts> missing = missingBaselineRuns(match, file);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(identityKey(missing[0], 1), identityKey(file.runs[3], 1));
    EXPECT_EQ(missing[0].baseline.change, CHANGE_MISSING);
    char line[128];
    // The missing runs are not among the runs and so are passed as a number. The new run on
    // channel 9 passes, which is why it is not counted as a new failure, and the unchanged run
    // does not appear in the line.
    baselineTotals(runs, (int)missing.size(), line, sizeof line);
    EXPECT_STREQ(line, "Against the baseline: 1 regression, 0 new failures, 1 missing, 0 worse, 1 fixed");

    /* Without a baseline only the occurrences are counted. */
    BaselineMatch alone;
    // The same object goes in twice and comes out as occurrence 2, so the count lives in the match
    // and not in the run. The change stays CHANGE_NONE: without a baseline a run must not be
    // reported as new.
    RunFacts again = now[0];
    again.baseline = RunBaseline{};
    EXPECT_EQ(matchBaselineRun(&alone, nullptr, &again, 1.0), -1);
    EXPECT_EQ(matchBaselineRun(&alone, nullptr, &again, 1.0), -1);
    EXPECT_EQ(again.occurrence, 2);
    EXPECT_EQ(again.baseline.change, CHANGE_NONE);
}

/* With more missing runs than the Summary's sheet has rows (lowered here
   from the format's million), the Summary lists the first that fit, in
   the baseline's order, then how many more there are, and writes nothing
   beyond the sheet's last row: read back with openpyxl. */
TEST(Baseline, MoreMissingRunsThanTheSheetHasRowsListWhatFitsAndCountTheRest)
{
    // The import works on the shared program state and leaves its result in lastImport(), so
    // whatever an earlier test left there is cleared first.
    resetProgramState();
    ScratchDir dir;
    // The missing runs must outnumber the rows clearly, or the list would fit and the line that
    // counts the rest would not be written.
    const int missing = 500, rows = 300;
    std::string old = std::string("Kovan results\n\n") + headerLayout1 + "\n";
    // The channel number makes 500 different identities. None of them is the 2Aa run of now.csv,
    // so all 500 end up missing.
    for (int i = 0; i < missing; i++)
        old += recordLine(
                   {"03/15/2011", "14:22:05", "G.168(2007) 3C - old", "Span A", std::to_string(i + 1), "ECAN 1"},
                   "0.1", {}, 20) +
               "\n";
    writeFile(dir.path("old.csv"), old);
    writeFile(dir.path("now.csv"),
              std::string("Kovan results\n\n") + headerLayout1 + "\n" +
                  recordLine({"03/15/2011", "14:22:05", "G.168(2007) 2Aa - now", "Span B", "1", "ECAN 1"}, "0.1",
                             {}, 20) +
                  "\n");
    ImportSettings settings;
    settings.apply = 1;
    settings.summary = 1;
    BaselineFile file;
    char err[ERROR_TEXT_SIZE] = "";
    ASSERT_EQ(judgeBaselineFile(dir.path("old.csv").c_str(), settings, &file, err), 0) << err;
    ASSERT_EQ(file.runs.size(), (size_t)missing);
    // The settings hold a pointer, so the baseline file has to stay alive and unchanged until the
    // import is done.
    settings.baseline = &file;
    setSummarySheetRows(rows);
    int rc = importResultFile(program, dir.path("now.csv").c_str(), settings, nullptr);
    // The row limit outlives this test, so it is put back before the return code is asserted: a
    // failing ASSERT leaves the function at once and would hand the lowered limit to the tests
    // after it.
    setSummarySheetRows(0);
    ASSERT_EQ(rc, 0) << lastImport().error;
    // The limit concerns what the sheet shows; the import's own list must still hold every missing
    // run.
    ASSERT_EQ(lastImport().missingRuns.size(), (size_t)missing);

    /* Column A from the heading of the missing runs to the first empty
       cell, and the sheet's last row with a cell or a chart's corner. */
    std::string listed = evalOfXlsx(
        dir.path("now.xlsx"),
        "(lambda a: '|'.join(str(v) for v in __import__('itertools').takewhile(lambda v: v is not None, "
        "a[[str(v).startswith('Missing now') for v in a].index(True) + 1:])))"
        "([c.value for c in wb['Summary']['A']])");
    // openpyxl counts the rows of an anchor from 0 and max_row from 1, hence the + 1. Charts are
    // included because one placed below the last cell would not show in max_row; an anchor that
    // has only its upper corner has no "to".
    std::string last = evalOfXlsx(dir.path("now.xlsx"),
                                  "max([wb['Summary'].max_row] + [c.anchor._from.row + 1 for c in "
                                  "wb['Summary']._charts] + [c.anchor.to.row + 1 for c in wb['Summary']._charts "
                                  "if hasattr(c.anchor, 'to')])");
    ASSERT_GE(listed.size(), 2u) << listed;
    std::vector<std::string> names;
    // The value comes back as Python writes a string, in quotes, and these are cut off here. The
    // size check above keeps size() - 2 from wrapping round.
    std::string text = listed.substr(1, listed.size() - 2);
    // Splits at the bars, running while at <= size so that the piece after the last bar is taken
    // too. For "a|b" it takes "a" from 0, then "b" from 2 with bar set to 3, and stops at 4.
    for (size_t at = 0, bar; at <= text.size(); at = bar + 1) {
        bar = text.find('|', at);
        if (bar == std::string::npos)
            bar = text.size();
        names.push_back(text.substr(at, bar - at));
    }
    ASSERT_GE(names.size(), 2u) << listed;
    // The last entry is the line that counts the rest, not a run.
    size_t shown = names.size() - 1;
    /* Nearly every row holds a missing run: only the run, the headings, the
       line of the rest and the link to the overview take the others. */
    EXPECT_GT(shown, (size_t)rows * 9 / 10) << listed;
    // The lower bound is 300 * 9 / 10 = 270 rows. This upper bound makes sure that the list really
    // was cut, without which the next checks would say nothing about the limit.
    EXPECT_LT(shown, (size_t)missing);
    for (size_t i = 0; i < shown; i++)
        EXPECT_EQ(names[i], identityName(file.runs[i])) << i;
    // Shown and counted runs must add up to 500: with 280 listed the line would have to say 220.
    EXPECT_EQ(names.back(), "and " + std::to_string(missing - shown) +
                                " more missing runs, for which the sheet "
                                "has no rows");
    EXPECT_LE(std::stoi(last), rows) << last;
}

/* A baseline result file's runs are what its import shows, no file is
   written beside it, and the later noise tests start from the reference
   they had. */
TEST(Baseline, ABaselineFileIsJudgedAsItsImportWithoutWritingAnything)
{
    resetProgramState();
    ScratchDir dir;
    std::string text = std::string("Kovan results\n\n") + headerLayout2 + "\n";
    std::vector<std::string> conditions = {"-20", "-40", "1004", "1", "-6.9", "5"};
    // This run and the next have the same conditions and differ in their level, -50 against -44,
    // so that one passes and the other fails. Their channels keep the identities apart.
    text += recordLine({"03/15/2011", "14:22:05", "G.168(2007) 2Aa - pass", "Span", "1", "ECAN"}, "0.1",
                       conditions, 30, -50, 0) +
            "\n";
    text += recordLine({"03/15/2011", "14:22:05", "G.168(2007) 2Aa - fail", "Span", "2", "ECAN"}, "0.1",
                       conditions, 30, -44, 0) +
            "\n";
    // A noise run belongs in the file because the import further down judges it a second time. If
    // judging the baseline moved the reference for noise, the two results could differ.
    text += recordLine({"03/15/2011", "14:22:05", "G.168(2007) Noise-Pt. 1", "Span", "3", "ECAN"}, "0.1",
                       {"-20", "-33", "1004", "1", "-6.9", "5"}, 30, -53, 0) +
            "\n";
    writeFile(dir.path("old.csv"), text);
    ImportSettings settings;
    settings.apply = 1;
    BaselineFile file;
    char err[ERROR_TEXT_SIZE] = "";
    ASSERT_EQ(judgeBaselineFile(dir.path("old.csv").c_str(), settings, &file, err), 0) << err;
    // Checked before the import below, which is not bound to leave the directory as it was.
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"old.csv"});
    EXPECT_EQ(file.relativePath, "old.csv");
    ASSERT_EQ(file.levels.size(), 3u);
    // The levels are kept per run, in the order of the runs: entry 1 is the failing run with its
    // 30 samples of -44.
    EXPECT_EQ(file.levels[1], std::vector<double>(30, -44.0));

    ASSERT_EQ(importResultFile(program, dir.path("old.csv").c_str(), settings, nullptr), 0);
    const std::vector<RunFacts> &imported = lastImport().runs;
    // Asserted and not just expected, because the loop uses one index for both lists.
    ASSERT_EQ(imported.size(), file.runs.size());
    for (size_t i = 0; i < imported.size(); i++) {
        EXPECT_EQ(file.runs[i].verdict, imported[i].verdict) << i;
        EXPECT_EQ(file.runs[i].failCount, imported[i].failCount) << i;
        EXPECT_EQ(file.runs[i].passCount, imported[i].passCount) << i;
        EXPECT_DOUBLE_EQ(file.runs[i].worstMargin, imported[i].worstMargin) << i;
        EXPECT_EQ(identityKey(file.runs[i], 1), identityKey(imported[i], 1)) << i;
    }
    // The loop only shows that both ways agree; these two lines make sure that they do not agree
    // on a wrong verdict.
    EXPECT_EQ(file.runs[0].verdict, VERDICT_PASS);
    EXPECT_EQ(file.runs[1].verdict, VERDICT_FAIL);

    /* What cannot be a baseline says so and judges nothing. */
    writeFile(dir.path("wide.csv"),
              std::string("\xFF\xFE", 2) + std::string("D\0a\0t\0e\0", 8) + std::string(200, 'x'));
    // Also 200 bytes of x, but without the byte order mark that wide.csv starts with, so the
    // reason has to change from the encoding to the lack of data.
    writeFile(dir.path("none.csv"), std::string(200, 'x'));
    struct {
        const char *file;
        const char *reason;
    } refused[] = {
        {"missing.csv", "No such file"},
        {"wide.csv", "a UTF-16 result file"},
        {"none.csv", "No applicable data found"},
    };
    for (auto &c : refused) {
        // A fresh object for each file, so runs left from an earlier one cannot hide in the check
        // for emptiness. The error text is shared, so each refusal has to write its own reason
        // over the last.
        BaselineFile bad;
        ASSERT_EQ(judgeBaselineFile(dir.path(c.file).c_str(), settings, &bad, err), -1) << c.file;
        EXPECT_NE(std::string(err).find(c.reason), std::string::npos) << err;
        EXPECT_TRUE(bad.runs.empty());
    }
}

/* JUnit against a baseline says what the gate says: a run that fails it is
   a failure saying what it was, a known failure is skipped in the words of
   its margin, a drift is told in system-out, and a PASS stays a PASS. */
TEST(Baseline, JUnitAgainstABaselineTellsWhatTheGateSays)
{
    // The change is handed in and not computed, which tests the report's wording apart from
    // compareRuns. The channel differs in each case, giving each run a name that can be found
    // again in the XML.
    auto compared = [](const char *channel, int verdict, double margin, int change, int before,
                       double beforeMargin, const char *test = "G.168(2007) 2Aa - x") {
        RunFacts run = identityRun(test, "-20", channel);
        run.verdict = verdict;
        run.hasMargin = 1;
        run.worstMargin = margin;
        run.samples = 10;
        run.failCount = verdict == VERDICT_FAIL ? 3 : 0;
        // Positional, so the values must keep the order of RunBaseline's fields.
        run.baseline = RunBaseline{change, before, 1, beforeMargin};
        return run;
    };
    struct {
        // The wording follows the margin: 8.1 is "8.10 dB over the limit", exactly 0 is "at the
        // limit", and test 8 speaks of a band instead of a limit. Channel 9 has no FAIL of its own
        // and is still a failure, because its PASS was lost.
        RunFacts run;
        const char *element; /* the testcase's first element; "" for none */
        const char *words;   /* in its message or its system-out */
    } cases[] = {
        {compared("1", VERDICT_FAIL, 1, CHANGE_REGRESSION, VERDICT_PASS, -5), "<failure",
         "; a regression: PASS in the baseline, worst margin -5.00 dB\" type=\"regression\""},
        {compared("2", VERDICT_FAIL, 8.1, CHANGE_WORSE, VERDICT_FAIL, 0), "<skipped",
         "message=\"known failure: FAIL in the baseline too, worst 8.10 dB over the limit (was 0.00)\""},
        {compared("3", VERDICT_FAIL, 0, CHANGE_BETTER, VERDICT_FAIL, 2), "<skipped",
         "message=\"known failure: FAIL in the baseline too, worst at the limit (was 2.00)\""},
        {compared("4", VERDICT_FAIL, 2, CHANGE_SAME, VERDICT_FAIL, 2, "G.168(2007) 8  - Non-divergence"),
         "<skipped", "worst 2.00 dB outside the band (was 2.00)"},
        {compared("5", VERDICT_FAIL, 3, CHANGE_NEW, VERDICT_NO_LIMIT, 0), "<failure",
         "; a new failure: not in the baseline\" type=\"new failure\""},
        {compared("6", VERDICT_PASS, -29.15, CHANGE_WORSE, VERDICT_PASS, -37.25), "<system-out",
         "worse: worst margin -29.15 dB, PASS in the baseline, worst margin -37.25 dB"},
        {compared("7", VERDICT_PASS, -5, CHANGE_FIXED, VERDICT_FAIL, 1), "<system-out",
         "fixed: worst margin -5.00 dB, FAIL in the baseline, worst margin 1.00 dB"},
        {compared("8", VERDICT_PASS, -5, CHANGE_SAME, VERDICT_PASS, -5), "", ""},
        {compared("9", VERDICT_NO_LIMIT, 0, CHANGE_REGRESSION, VERDICT_PASS, -5), "<failure",
         "; a regression: PASS in the baseline"},
    };
    ImportFacts facts;
    facts.file = "suite.csv";
    facts.imported = 1;
    facts.compared = 1;
    for (auto &c : cases)
        facts.runs.push_back(c.run);
    // Goes into the missing list alone, so the report has ten test cases from nine runs.
    RunFacts gone = compared("10", VERDICT_PASS, -5, CHANGE_MISSING, VERDICT_PASS, -5);
    facts.missing = {gone};
    std::string xml = junitReport(ReportContext{}, {facts});
    for (auto &c : cases) {
        // The closing quote is part of the search, so a name cannot match a longer one that begins
        // with it.
        size_t at = xml.find("name=\"" + identityName(c.run) + "\"");
        ASSERT_NE(at, std::string::npos) << identityName(c.run);
        size_t next = xml.find("<testcase", at + 1);
        // Cut off where the next test case starts, so that words from a neighbour cannot satisfy
        // the checks. The last one runs to the end of the text.
        std::string testcase = xml.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (c.element[0] == '\0') {
            // The tag's first ">" must directly follow a "/", which means that the test case
            // closes itself and has nothing inside.
            EXPECT_EQ(testcase.find("/>"), testcase.find('>') - 1) << testcase;
            continue;
        }
        // The first tag after the test case's own must be the expected element, so nothing else
        // may stand before it.
        EXPECT_EQ(testcase.find('<', testcase.find('>')), testcase.find(c.element)) << testcase;
        EXPECT_NE(testcase.find(c.words), std::string::npos) << testcase;
    }
    size_t missing = xml.find("name=\"" + identityName(gone) + "\"");
    ASSERT_NE(missing, std::string::npos);
    EXPECT_NE(
        xml.find("<failure message=\"missing: not in this run; PASS in the baseline, worst margin -5.00 dB\" "
                 "type=\"missing\"/>",
                 missing),
        std::string::npos);
    /* 4 failures: the regressions, the new failure and the missing run;
       3 skipped: the known failures. */
    EXPECT_NE(xml.find("tests=\"10\" failures=\"4\" errors=\"0\" skipped=\"3\""), std::string::npos) << xml;

    /* Without a baseline a FAIL is a failure, whatever it was. */
    facts.compared = 0;
    // The comparison is cleared from the runs as well as switched off in the facts. Channels 1 to
    // 5 have a FAIL and give 5 failures, the known ones among them; channel 9 without a limit is
    // the one skipped, and without the missing run 9 tests remain.
    for (RunFacts &run : facts.runs)
        run.baseline = RunBaseline{};
    facts.missing.clear();
    xml = junitReport(ReportContext{}, {facts});
    EXPECT_NE(xml.find("tests=\"9\" failures=\"5\" errors=\"0\" skipped=\"1\""), std::string::npos) << xml;
}
