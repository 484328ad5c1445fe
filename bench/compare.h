// Pairs of benchmarks whose time ratio is printed after all have run, so a
// figure such as "at most twice a plain read" can be read off directly.
#pragma once

#include <string>

namespace nolu::bench {

// Prints time(run) / time(baseline) at the end. Names are the function name
// and arguments as Google Benchmark shows them, without the "repeats:" and
// "real_time" parts (for example "ReadDocument/lf_reused").
bool compareTo(std::string run, std::string baseline);

}  // namespace nolu::bench
