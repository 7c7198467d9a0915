// Time of the built-in cleanup rules on every transcript of the cleanup
// corpus, in-process.
//
//   rules_bench CORPUS.tsv [--repeat N] [--jsonl]
//
// Prints the median and 90th percentile of each transcript's cleanup (goal:
// at most 5 ms at the median), then the peak memory of this process. With
// --jsonl, one JSON object a line instead ({"id", "tone", "clean", "p50_us",
// "p90_us"}, then {"peak_kib"}), read by bench/cleanup_bench.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/cleanup/corpus.h"
#include "cleanup/rules.h"

namespace {

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: rules_bench CORPUS.tsv [--repeat N] [--jsonl]\n";
    return 2;
  }
  int repeat = 200;
  bool jsonl = false;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--repeat" && i + 1 < argc) repeat = std::max(1, std::stoi(argv[++i]));
    if (option == "--jsonl") jsonl = true;
  }
  const auto corpus = sorrelvane::corpus::read(argv[1]);
  if (corpus.empty()) {
    std::cerr << "rules_bench: no transcripts in " << argv[1] << "\n";
    return 1;
  }
  std::vector<double> medians;
  if (!jsonl) std::printf("%-12s %-8s %10s %10s\n", "transcript", "tone", "p50 us", "p90 us");
  for (const auto& t : corpus) {
    std::vector<double> micros;
    std::string clean;
    for (int n = 0; n < repeat; ++n) {
      const auto start = std::chrono::steady_clock::now();
      clean = sorrelvane::clean_with_rules(t.recognised, t.tone);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    const double p50 = percentile(micros, 0.5), p90 = percentile(micros, 0.9);
    medians.push_back(p50);
    if (jsonl) {
      std::cout << nlohmann::json{{"id", t.id}, {"tone", t.tone}, {"clean", clean}, {"p50_us", p50}, {"p90_us", p90}}
                << "\n";
    } else {
      std::printf("%-12s %-8s %10.1f %10.1f\n", t.id.c_str(), t.tone.c_str(), p50, p90);
    }
  }
  if (jsonl) {
    std::cout << nlohmann::json{{"peak_kib", peak_kib()}} << "\n";
  } else {
    std::printf("all %zu transcripts: median of medians %.1f us, worst median %.1f us (goal: at most 5000 us); "
                "peak memory %ld KiB\n",
                medians.size(), percentile(medians, 0.5), *std::max_element(medians.begin(), medians.end()),
                peak_kib());
  }
  return 0;
}
