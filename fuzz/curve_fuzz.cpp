/*
 * Fuzzes the sampling of a limit curve with arbitrary breakpoints (NaN,
 * infinities, any order), any number of samples and any interval, and the
 * computed curves with arbitrary condition fields. Arrays are allocated at
 * their exact size so that any read or write past them is reported.
 */
#include "g168/g168.h"
#include "platform/files/texts.h"
#include "state/state.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const size_t head = SPEC_POINT_COUNT * sizeof(double) + sizeof(double) + 2;
    if (size < head)
        return 0;
    std::vector<double> points(SPEC_POINT_COUNT);
    memcpy(points.data(), data, SPEC_POINT_COUNT * sizeof(double));
    double deltaT;
    memcpy(&deltaT, data + SPEC_POINT_COUNT * sizeof(double), sizeof deltaT);
    int n = 1 + (data[head - 2] | (data[head - 1] << 8)) % SAMPLE_CAPACITY;
    std::vector<double> times(n), limit(n);
    for (int i = 0; i < n; i++)
        times[i] = deltaT * (i + 1);
    sampleCurve(points.data(), limit.data(), n, times.data());

    /* The rest of the input: four condition fields separated by NULs. */
    std::string rest((const char *)data + head, size - head);
    ResultRecord record = {};
    char *fields[] = {record.lRin, record.lSgen, record.hybridLevel, record.hybridDelay};
    size_t at = 0;
    for (char *field : fields) {
        size_t end = rest.find('\0', at);
        std::string part = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        CopyText(field, FIELD_SIZE, part.c_str(), -1);
        at = end == std::string::npos ? rest.size() : end + 1;
    }
    double noiseReference = NOISE_REFERENCE_INITIAL;
    for (int i = 0; i < TEST_COUNT; i++) {
        std::vector<double> computed(SPEC_POINT_COUNT, 0.0);
        calculateSpec(&record, i, computed.data(), times[n - 1], &noiseReference);
        sampleCurve(computed.data(), limit.data(), n, times.data());
    }
    return 0;
}
