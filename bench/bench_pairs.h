// Runs paired with their reference in alternating order (A B, B A, A B, ...),
// so that a machine busy with other work slows both sides of a pair alike;
// the spread of the per-pair ratios is reported, not a ratio of sums.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// At least this many pairs per comparison.
constexpr int kBenchPairs = 7;

// Under KV_BENCH_ONCE the test that runs every benchmark to its end runs the
// program: it asks that each ends, not what it measures.
inline bool kvBenchOnce()
{
    const char* once = std::getenv("KV_BENCH_ONCE");
    return once && *once && *once != '0';
}

// The count of a benchmark that fixes how many times it runs: once for that test.
inline int kvBenchIterations(int count)
{
    return kvBenchOnce() ? 1 : count;
}

// Keeps a computed value from being optimised away. The value is only read:
// GCC 12 with AddressSanitizer at -O1 loses a variable handed to the form of
// DoNotOptimize that may write it (it reads 0 afterwards).
template <typename T>
inline void kvBenchKeep(const T& value)
{
    benchmark::DoNotOptimize(value);
}

class KVbenchPairs {
public:
    // One pair: measured and reference run, the reference first in every
    // second pair. Each returns its figure (seconds, MiB), negative on a
    // failure; false when either failed.
    bool run(const std::function<double()>& measured, const std::function<double()>& reference)
    {
        double a = 0, b = 0;
        if (count++ % 2 == 0) {
            a = measured();
            b = a < 0 ? -1 : reference();
        } else {
            b = reference();
            a = b < 0 ? -1 : measured();
        }
        if (a < 0 || b < 0)
            return false;
        measuredValues.push_back(a);
        referenceValues.push_back(b);
        ratios.push_back(b > 0 ? a / b : 0.0);
        return true;
    }
    double lastMeasured() const { return measuredValues.empty() ? 0.0 : measuredValues.back(); }

    // Counters <name>_min, <name>_median and <name>_max of measured /
    // reference, and the medians of both sides as <measuredName> and
    // <referenceName>.
    void report(benchmark::State& state, const std::string& name, const std::string& measuredName,
                const std::string& referenceName) const
    {
        if (ratios.empty())
            return;
        std::vector<double> r = ratios;
        std::sort(r.begin(), r.end());
        state.counters[name + "_min"] = r.front();
        state.counters[name + "_median"] = median(r);
        state.counters[name + "_max"] = r.back();
        state.counters[measuredName] = median(measuredValues);
        state.counters[referenceName] = median(referenceValues);
        state.counters["pairs"] = static_cast<double>(ratios.size());
    }

    static double median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    }

private:
    int count = 0;
    std::vector<double> measuredValues;
    std::vector<double> referenceValues;
    std::vector<double> ratios;
};
