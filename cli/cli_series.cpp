/*
 * The runs' series on their way from a batch's child to its parent, for
 * the HTML report: after the facts, one block per run, five counts (level,
 * upper edge, lower edge, verdicts, baseline levels) and then the floats
 * and verdict bytes they count. Parent and child are one program image, so the numbers are
 * the bytes of the machine; the reader still checks every count against
 * what is there, so that a child that ended half way is never read as a
 * complete one.
 */
#include "cli/cli.h"

#include "state/state.h"

#include <cstdint>
#include <cstring>

namespace {
typedef struct SeriesCounts {
    uint32_t level, upper, lower, verdicts, baseline;
} SeriesCounts;
} // namespace

static void appendBytes(std::string *out, const void *data, size_t length)
{
    out->append((const char *)data, length);
}

std::string seriesBytes(const std::vector<RunSeries> &series)
{
    std::string out;
    for (const RunSeries &s : series) {
        SeriesCounts counts = {(uint32_t)s.level.size(), (uint32_t)s.upper.size(), (uint32_t)s.lower.size(),
                               (uint32_t)s.verdicts.size(), (uint32_t)s.baseline.size()};
        appendBytes(&out, &counts, sizeof counts);
        appendBytes(&out, s.level.data(), s.level.size() * sizeof(float));
        appendBytes(&out, s.upper.data(), s.upper.size() * sizeof(float));
        appendBytes(&out, s.lower.data(), s.lower.size() * sizeof(float));
        appendBytes(&out, s.verdicts.data(), s.verdicts.size());
        appendBytes(&out, s.baseline.data(), s.baseline.size() * sizeof(float));
    }
    return out;
}

/* Takes length bytes at *at of bytes into data. Returns 0, or -1 when
   fewer are left. */
static int take(const std::string &bytes, size_t *at, void *data, size_t length)
{
    if (length > bytes.size() - *at)
        return -1;
    if (length > 0)
        memcpy(data, bytes.data() + *at, length);
    *at += length;
    return 0;
}

template <typename T>
static int takeVector(const std::string &bytes, size_t *at, std::vector<T> *v, uint32_t n)
{
    if ((uint64_t)n * sizeof(T) > bytes.size() - *at)
        return -1;
    v->resize(n);
    return take(bytes, at, v->data(), (size_t)n * sizeof(T));
}

int readSeries(const std::string &bytes, size_t runs, std::vector<RunSeries> *series)
{
    series->clear();
    size_t at = 0;
    for (size_t i = 0; i < runs && at < bytes.size(); i++) {
        SeriesCounts counts;
        RunSeries s;
        if (take(bytes, &at, &counts, sizeof counts) < 0 || takeVector(bytes, &at, &s.level, counts.level) < 0 ||
            takeVector(bytes, &at, &s.upper, counts.upper) < 0 ||
            takeVector(bytes, &at, &s.lower, counts.lower) < 0 ||
            takeVector(bytes, &at, &s.verdicts, counts.verdicts) < 0 ||
            takeVector(bytes, &at, &s.baseline, counts.baseline) < 0)
            return -1;
        series->push_back(std::move(s));
    }
    return at == bytes.size() && (series->empty() || series->size() == runs) ? 0 : -1;
}
