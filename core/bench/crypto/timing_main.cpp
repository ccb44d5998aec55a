// The wasm32 build's crypto benchmark: Google Benchmark does not build for WASI, so a plain loop
// times each shared operation (growing the calls until one run lasts --min-time seconds, as
// Google Benchmark does; the best of --repetitions such runs counts) and prints one JSON object
// per operation for the runner to pair with the native figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "operations.h"

namespace {

double seconds_per_call(const nalvek::bench::Operation& op, double min_time) {
  using clock = std::chrono::steady_clock;
  op.run();
  uint64_t calls = 1;
  for (;;) {
    auto start = clock::now();
    for (uint64_t i = 0; i < calls; ++i) op.run();
    double elapsed = std::chrono::duration<double>(clock::now() - start).count();
    if (elapsed >= min_time) return elapsed / double(calls);
    // Aim a little past the goal so the next run is most likely the last.
    uint64_t next = elapsed > 0 ? uint64_t(double(calls) * min_time * 1.4 / elapsed) : calls * 10;
    calls = next > calls ? next : calls * 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  double min_time = 0.3;
  int repetitions = 1;
  std::string filter;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--min-time=", 11) == 0) {
      min_time = std::atof(argv[i] + 11);
    } else if (std::strncmp(argv[i], "--repetitions=", 14) == 0) {
      repetitions = std::atoi(argv[i] + 14);
    } else if (std::strncmp(argv[i], "--filter=", 9) == 0) {
      filter = argv[i] + 9;
    } else {
      std::fprintf(stderr, "usage: %s [--min-time=<seconds>] [--repetitions=<n>] [--filter=<part of a name>]\n",
                   argv[0]);
      return 2;
    }
  }
  // Repetitions go round the whole list, so a busy spell of the machine hits every operation a
  // little rather than one operation every time.
  std::vector<nalvek::bench::Operation> ops;
  for (auto& op : nalvek::bench::crypto_operations()) {
    if (filter.empty() || op.name.find(filter) != std::string::npos) ops.push_back(std::move(op));
  }
  std::vector<double> best(ops.size(), 1e300);
  for (int r = 0; r < repetitions; ++r) {
    for (std::size_t i = 0; i < ops.size(); ++i) best[i] = std::min(best[i], seconds_per_call(ops[i], min_time));
  }
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::printf("{\"name\":\"%s\",\"bytes\":%zu,\"seconds\":%.6g}\n", ops[i].name.c_str(), ops[i].bytes, best[i]);
  }
  return 0;
}
