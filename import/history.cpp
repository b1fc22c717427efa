/*
 * A run's history across builds (import/history.h): its entries found by
 * identity in each earlier build, and the flaky and failing-since facts
 * that follow from them.
 */
#include "import/history.h"

#include "g168/g168.h"
#include "import/baseline.h"
#include "state/state.h"

#include <cstdio>

HistoryEntry historyEntry(const RunFacts &run)
{
    HistoryEntry entry;
    entry.verdict = (signed char)run.verdict;
    entry.hasMargin = run.hasMargin ? 1 : 0;
    // Without a margin the field is 0, which is also the value of a run exactly at its limit, so
    // hasMargin has to be read first.
    entry.worstMargin = run.hasMargin ? (float)roundLevel(run.worstMargin) : 0.0f;
    return entry;
}

void settleHistory(RunHistory *h)
{
    h->present = 0;
    h->changes = 0;
    int previous = HISTORY_ABSENT;
    for (int b = 0; b < h->builds; b++) {
        /* Verdicts are small numbers, kept as signed char to keep the facts small. */
        int verdict = h->verdicts[b]; // NOLINT(bugprone-signed-char-misuse)
        if (verdict == HISTORY_ABSENT)
            continue;
        h->present++;
        // Builds without the run are skipped, so verdicts are compared across the gap: PASS,
        // absent, FAIL is one change, and the first verdict found is none.
        h->changes += previous != HISTORY_ABSENT && verdict != previous;
        previous = verdict;
    }
    h->flaky = h->changes >= 2;
    // One past the last index stands for no streak; it remains when there are no builds or the
    // last one lacks the run.
    h->since = h->builds;
    h->sinceCount = 0;
    if (h->builds < 1 || h->verdicts[h->builds - 1] == HISTORY_ABSENT)
        return;
    int last = h->verdicts[h->builds - 1]; // NOLINT(bugprone-signed-char-misuse): a small number
    // Unlike the count of changes, this walk stops at an absent build: FAIL, absent, FAIL, FAIL
    // gives since 2 and sinceCount 2, though present is 3 and changes 0.
    for (int b = h->builds - 1; b >= 0 && h->verdicts[b] == last; b--) {
        h->since = b;
        h->sinceCount++;
    }
}

void fillRunHistory(const HistoryFile &file, RunFacts *run)
{
    RunHistory &h = run->history;
    // Cleared before the early return, so a run filled earlier keeps nothing stale.
    h = RunHistory{};
    if (!file.names || file.names->empty())
        return;
    size_t earlier = file.builds.size();
    if (earlier + 1 > HISTORY_BUILDS_MOST)
        earlier = HISTORY_BUILDS_MOST - 1;
    std::string key = identityKey(*run, 1);
    for (size_t b = 0; b < earlier; b++) {
        auto found = file.builds[b].find(key);
        h.verdicts[b] =
            static_cast<signed char>(found == file.builds[b].end() ? HISTORY_ABSENT : found->second.verdict);
        h.hasMargin[b] = found == file.builds[b].end() ? 0 : found->second.hasMargin;
        h.worstMargin[b] = found == file.builds[b].end() ? 0.0f : found->second.worstMargin;
    }
    // Tonight's run takes the place after the earlier builds; builds must count it before
    // settleHistory, which reads the last build's verdict as the current one.
    HistoryEntry tonight = historyEntry(*run);
    h.verdicts[earlier] = tonight.verdict;
    h.hasMargin[earlier] = tonight.hasMargin;
    h.worstMargin[earlier] = tonight.worstMargin;
    h.builds = (int)earlier + 1;
    settleHistory(&h);
}

int failingSinceEarlier(const RunHistory &h)
{
    // sinceCount includes tonight, so 1 is a failure that is new tonight.
    return h.builds > 0 && h.verdicts[h.builds - 1] == VERDICT_FAIL && h.sinceCount >= 2;
}

std::string historyText(const RunHistory &h, const std::vector<std::string> &names)
{
    if (h.builds < 1 || h.present < 1)
        return "";
    std::string in = std::to_string(h.present);
    if (h.flaky)
        return "flaky: " + std::to_string(h.changes) + (h.changes == 1 ? " change in " : " changes in ") + in;
    std::string verdict = verdictName(h.verdicts[h.builds - 1]);
    // The streak covers each build that held the run, so there is no earlier verdict to date it
    // from: absent, PASS, PASS gives "PASS in 2".
    if (h.sinceCount >= h.present)
        return verdict + " in " + in;
    std::string since = h.since >= 0 && (size_t)h.since < names.size() ? names[(size_t)h.since] : "?";
    return verdict + " since " + since + " (" + std::to_string(h.sinceCount) +
           (h.sinceCount == 1 ? " build)" : " builds)");
}

void historyTotals(const std::vector<RunFacts> &runs, int builds, char *text, int size)
{
    int flaky = 0, failing = 0;
    for (const RunFacts &run : runs) {
        // A run can count in both totals: PASS, FAIL, PASS, FAIL, FAIL has three changes and has
        // failed for two builds.
        flaky += run.history.flaky != 0;
        failing += failingSinceEarlier(run.history);
    }
    snprintf(text, size, "History: %d %s, %d flaky, %d failing since an earlier build", builds,
             builds == 1 ? "build" : "builds", flaky, failing);
}
