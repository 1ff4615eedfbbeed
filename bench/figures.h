#pragma once

#include <string_view>

namespace hushscribe::bench {

// Hands one figure to bench/run's table of targets: a line "key minimum median unit" appended to
// the file that HUSHSCRIBE_BENCH_FIGURES names; nothing when it names none, so a benchmark run
// by hand only prints.
void recordFigure(std::string_view key, double minimum, double median, std::string_view unit);

}  // namespace hushscribe::bench
