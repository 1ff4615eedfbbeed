/*
 * Appends benchmark figures, one line per call, to the file named by HUSHSCRIBE_BENCH_FIGURES.
 */
#include "bench/figures.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace hushscribe::bench {

void recordFigure(std::string_view key, double minimum, double median, std::string_view unit) {
  const char* path = std::getenv("HUSHSCRIBE_BENCH_FIGURES");
  // An unset or empty variable means nobody collects figures.
  if (path == nullptr || *path == '\0') return;
  std::FILE* file = std::fopen(path, "a");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot append to %s\n", path);
    return;
  }
  // %.6g keeps six significant digits of each figure.
  std::fprintf(file, "%s %.6g %.6g %s\n", std::string(key).c_str(), minimum, median,
               std::string(unit).c_str());
  std::fclose(file);
}

}  // namespace hushscribe::bench
