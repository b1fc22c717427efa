/*
 * A run's history across builds: the flaky and failing-since rules over a
 * table of verdict sequences, the words of the Summary's History column,
 * the line of totals, and a run found again by its identity and occurrence
 * in each earlier build.
 */
#include "g168/g168.h"
#include "import/baseline.h"
#include "import/history.h"
#include "platform/files/texts.h"
#include "state/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
/* A history of verdicts by their letters, oldest first: P, F, N (NoRq),
   L (no limit), and "." for a build without the run. */
RunHistory historyOf(const char *letters)
{
    RunHistory h = {};
    for (const char *c = letters; *c; c++) {
        int b = h.builds++;
        h.verdicts[b] = static_cast<signed char>(*c == 'P'   ? VERDICT_PASS
                                                 : *c == 'F' ? VERDICT_FAIL
                                                 : *c == 'N' ? VERDICT_NORQ
                                                 : *c == 'L' ? VERDICT_NO_LIMIT
                                                             : HISTORY_ABSENT);
    }
    settleHistory(&h);
    return h;
}

std::vector<std::string> names(int builds)
{
    std::vector<std::string> n;
    for (int b = 1; b <= builds; b++)
        n.push_back("4.2." + std::to_string(b));
    return n;
}
} // namespace

TEST(History, FlakyAndFailingSinceFollowTheVerdictsOfTheBuildsThatHeldTheRun)
{
    const struct {
        const char *verdicts;
        int present, changes, flaky, since, sinceCount, failingEarlier;
        const char *words;
    } cases[] = {
        {"PPPPPFFFFF", 10, 1, 0, 5, 5, 1, "FAIL since 4.2.6 (5 builds)"},
        {"PFPFPFPFPF", 10, 9, 1, 9, 1, 0, "flaky: 9 changes in 10"},
        {"PPPPPPPPPP", 10, 0, 0, 0, 10, 0, "PASS in 10"},
        {"........PP", 2, 0, 0, 8, 2, 0, "PASS in 2"},
        {"P", 1, 0, 0, 0, 1, 0, "PASS in 1"},
        {"PPPPF", 5, 1, 0, 4, 1, 0, "FAIL since 4.2.5 (1 build)"},
        /* Twice is flaky, once is not; a NoRq or no limit counts as a verdict. */
        {"PFP", 3, 2, 1, 2, 1, 0, "flaky: 2 changes in 3"},
        {"PPNP", 4, 2, 1, 3, 1, 0, "flaky: 2 changes in 4"},
        {"LLFF", 4, 1, 0, 2, 2, 1, "FAIL since 4.2.3 (2 builds)"},
        /* A build without the run breaks the streak but not the changes. */
        {"FF.FF", 4, 0, 0, 3, 2, 1, "FAIL since 4.2.4 (2 builds)"},
        {"P.F.P", 3, 2, 1, 4, 1, 0, "flaky: 2 changes in 3"},
        /* Gone tonight: no streak, nothing failing. */
        {"FFF.", 3, 0, 0, 4, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.verdicts);
        RunHistory h = historyOf(c.verdicts);
        EXPECT_EQ(h.present, c.present);
        EXPECT_EQ(h.changes, c.changes);
        EXPECT_EQ(h.flaky, c.flaky);
        EXPECT_EQ(h.since, c.since);
        EXPECT_EQ(h.sinceCount, c.sinceCount);
        EXPECT_EQ(failingSinceEarlier(h), c.failingEarlier);
        if (h.verdicts[h.builds - 1] != HISTORY_ABSENT) {
            EXPECT_EQ(historyText(h, names(h.builds)), c.words);
        }
    }
    EXPECT_EQ(historyText(RunHistory{}, names(3)), "");
}

TEST(History, ARunIsFoundByItsIdentityAndOccurrenceInEachBuild)
{
    RunFacts run = {};
    CopyText(run.record.testName, FIELD_SIZE, "G.168(2007) 2Aa - Convergence w/NLP", -1);
    CopyText(run.record.channels, FIELD_SIZE, "3", -1);
    run.testIndex = 0;
    run.occurrence = 2;
    run.verdict = VERDICT_FAIL;
    run.hasMargin = 1;
    run.worstMargin = 1.004;
    RunFacts other = run;
    other.occurrence = 1;

    std::vector<std::string> buildNames = {"a", "b", "c", "tonight"};
    HistoryFile file;
    file.names = &buildNames;
    file.builds.resize(3);
    HistoryEntry pass = {VERDICT_PASS, 1, -4.5f}, fail = {VERDICT_FAIL, 1, 0.5f};
    file.builds[0][identityKey(run, 1)] = pass;
    file.builds[0][identityKey(other, 1)] = fail; /* the first occurrence: another run */
    file.builds[2][identityKey(run, 1)] = fail;   /* build b did not hold it */
    fillRunHistory(file, &run);
    const RunHistory &h = run.history;
    ASSERT_EQ(h.builds, 4);
    EXPECT_EQ(std::vector<int>(h.verdicts, h.verdicts + 4),
              (std::vector<int>{VERDICT_PASS, HISTORY_ABSENT, VERDICT_FAIL, VERDICT_FAIL}));
    EXPECT_FLOAT_EQ(h.worstMargin[0], -4.5f);
    EXPECT_FLOAT_EQ(h.worstMargin[3], 1.0f); /* tonight's, rounded to 0.01 dB */
    EXPECT_EQ(h.sinceCount, 2);
    EXPECT_EQ(h.present, 3);
    EXPECT_EQ(h.changes, 1);
    EXPECT_EQ(historyText(h, buildNames), "FAIL since c (2 builds)");

    /* Without names there is no history. */
    HistoryFile none;
    fillRunHistory(none, &run);
    EXPECT_EQ(run.history.builds, 0);
}

TEST(History, TheLineCountsTheFlakyRunsAndThoseFailingSinceAnEarlierBuild)
{
    std::vector<RunFacts> runs(4);
    runs[0].history = historyOf("PFPF");
    runs[1].history = historyOf("PPFF");
    runs[2].history = historyOf("PPPF");
    runs[3].history = historyOf("PPPP");
    char line[128];
    historyTotals(runs, 4, line, (int)sizeof line);
    EXPECT_STREQ(line, "History: 4 builds, 1 flaky, 1 failing since an earlier build");
    historyTotals({}, 1, line, (int)sizeof line);
    EXPECT_STREQ(line, "History: 1 build, 0 flaky, 0 failing since an earlier build");
}
