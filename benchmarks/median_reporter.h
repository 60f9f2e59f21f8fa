// A console reporter that also keeps one counter of every reported run, so
// that a benchmark can print a figure of its own (a ratio of two runs) from
// the median of the repetitions rather than from whichever body ran last:
// Benchmark also runs the body while it sizes a run, and those calls are not
// reported.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
  public:
    explicit MedianReporter(std::string counter) : counter_(std::move(counter)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for(const Run& run : runs) {
            if(run.error_occurred) continue;
            auto found = run.counters.find(counter_);
            if(found == run.counters.end()) continue;
            // With --benchmark_report_aggregates_only only the aggregates
            // come here.
            if(run.run_type == Run::RT_Iteration)
                values_[run.run_name.function_name].push_back(found->second.value);
            else if(run.aggregate_name == "median")
                medians_[run.run_name.function_name] = found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median of the counter over the repetitions of `function_name` (as
    // registered, "BM_X"); 0 when it never ran.
    double median(const std::string& function_name) const {
        auto aggregate = medians_.find(function_name);
        if(aggregate != medians_.end()) return aggregate->second;
        auto found = values_.find(function_name);
        if(found == values_.end() || found->second.empty()) return 0;
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

  private:
    std::string counter_;
    std::map<std::string, std::vector<double>> values_;
    std::map<std::string, double> medians_;
};
