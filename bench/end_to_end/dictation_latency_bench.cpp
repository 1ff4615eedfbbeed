// Dictations on the real program, one after another, on the desktop of bench/end_to_end/run:
// the hotkey held while a recording plays into the microphone, released, and the time until the
// text is in another application's field. Prints one line per dictation and a summary.
//
//   dictation_latency_bench MODELS SAMPLE COUNT [EXPECTED]
//
// MODELS is a Parakeet model folder (as the program caches it), SAMPLE the recording to speak;
// with EXPECTED, a dictation counts as inserted only when its transcript is that text. Ends with
// status 3 when memory grew or recordings were left behind.
#include <QApplication>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/linux_text_inserter.h"
#include "tests/end_to_end/dictation_rig.h"
#include "tests/end_to_end/focused_field.h"
#include "tests/platform/linux/accessibility/private_accessibility_bus.h"
#include "tests/support/wait_until.h"

namespace hushscribe::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStepTimeoutMs = 60000;

// The stages of one dictation after the release, in milliseconds, as the program logs them.
const char* const kStages[] = {"recorder tail", "conversion", "preprocessor",
                               "encoder",       "decoding",   "insertion"};

struct Dictation {
  double releaseToText = 0;   // measured here: key released to the text read back
  double programRelease = 0;  // the program's own: release seen to insertion ended
  std::map<std::string, double> stages;
  long residentKib = 0;
  long peakResidentKib = 0;
  int openFiles = 0;
  bool inserted = false;
  std::string finalStatus;
};

// The number in `line` after `label` (e.g. "encoder " in "encoder 12.3 ms").
double numberAfter(const QString& line, const QString& label) {
  const qsizetype at = line.indexOf(label);
  return at < 0 ? 0 : line.mid(at + label.size()).section(' ', 0, 0).toDouble();
}

void readStages(const ProgramLog& log, qsizetype from, Dictation& dictation) {
  auto& stages = dictation.stages;
  for (const QString& value : log.valuesAfter("Recorder stopped after ", from)) {
    stages["recorder tail"] = value.section(' ', 0, 0).toDouble();
  }
  for (const QString& value : log.valuesAfter("Audio conversion took ", from)) {
    stages["conversion"] += value.section(' ', 0, 0).toDouble();
  }
  for (const QString& value : log.valuesAfter("Window stages: ", from)) {
    stages["preprocessor"] += numberAfter(value, "preprocessor ");
    stages["encoder"] += numberAfter(value, "encoder ");
    stages["decoding"] += numberAfter(value, "decoding ");
  }
  for (const QString& value : log.valuesAfter("Insertion ended after ", from)) {
    const double milliseconds = value.section(' ', 0, 0).toDouble();
    if (value.endsWith("since it started")) stages["insertion"] = milliseconds;
    if (value.endsWith("since the recording ended")) dictation.programRelease = milliseconds;
  }
}

// "VmRSS" and "VmHWM" of a process, in KiB.
long statusField(qint64 pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

int openFiles(qint64 pid) {
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  return int(std::distance(std::filesystem::directory_iterator(fds), {}));
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

std::optional<Dictation> dictate(DictationRig& rig, const TextInsertionTarget& field,
                                 const std::filesystem::path& sample,
                                 const std::optional<std::string>& expected) {
  // Asked again until it holds: keys of an earlier insertion may still be arriving.
  const auto emptied = [&] {
    if (fieldText(field).empty()) return true;
    field.element->setAttributeValue("AXValue", std::string());
    return false;
  };
  if (!waitUntil(emptied, kStepTimeoutMs)) {
    std::fprintf(stderr, "the field could not be emptied; it holds \"%s\"\n",
                 fieldText(field).c_str());
    return std::nullopt;
  }
  const qsizetype from = rig.log().lineCount();
  if (!rig.pressHotkey() || !rig.waitForLog("Status: Recording", from, kStepTimeoutMs) ||
      !rig.play(sample) || !rig.releaseHotkey()) {
    std::fprintf(stderr, "the hotkey, the recording or the playback failed\n");
    return std::nullopt;
  }
  const auto released = Clock::now();
  Dictation dictation;
  const auto finished = [&] {
    const auto latest = rig.log().valuesAfter("Latest transcript: ", from);
    if (!latest.isEmpty() && fieldText(field) == latest.front().toStdString()) {
      dictation.inserted = !expected || *expected == latest.front().toStdString();
      return true;
    }
    return rig.log().valuesAfter("Status: ", from).size() >= 3;
  };
  if (!waitUntil(finished, kStepTimeoutMs)) return std::nullopt;
  dictation.releaseToText =
      std::chrono::duration<double, std::milli>(Clock::now() - released).count();
  // The final status comes right after the insertion; the stage lines come before it.
  if (!waitUntil([&] { return rig.log().valuesAfter("Status: ", from).size() >= 3; },
                 kStepTimeoutMs)) {
    return std::nullopt;
  }
  readStages(rig.log(), from, dictation);
  dictation.finalStatus = rig.log().valuesAfter("Status: ", from).back().toStdString();
  dictation.residentKib = statusField(rig.pid(), "VmRSS");
  dictation.peakResidentKib = statusField(rig.pid(), "VmHWM");
  dictation.openFiles = openFiles(rig.pid());
  return dictation;
}

// Prints the figures; false when the run shows a leak: resident memory of the last 50 dictations
// more than 5 % above that of the first 50, or recordings left behind.
bool printSummary(const std::vector<Dictation>& dictations, const DictationRig& rig) {
  bool flat = true;
  std::vector<double> external;
  std::vector<double> internal;
  for (const auto& d : dictations) {
    external.push_back(d.releaseToText);
    internal.push_back(d.programRelease);
  }
  const auto inserted =
      std::count_if(dictations.begin(), dictations.end(), [](const auto& d) { return d.inserted; });
  std::printf("dictations: %zu, text in the field: %ld\n", dictations.size(), long(inserted));
  std::printf("release to text in the field: p50 %.1f ms, p90 %.1f ms\n", percentile(external, 0.5),
              percentile(external, 0.9));
  const double total = percentile(internal, 0.5);
  std::printf("the program's own release to insertion ended: p50 %.1f ms, p90 %.1f ms\n", total,
              percentile(internal, 0.9));
  const auto stageOf = [](const Dictation& d, const char* stage) {
    return d.stages.count(stage) ? d.stages.at(stage) : 0.0;
  };
  for (const char* stage : kStages) {
    std::vector<double> values;
    for (const auto& d : dictations) values.push_back(stageOf(d, stage));
    const double median = percentile(values, 0.5);
    std::printf("  %-14s p50 %8.1f ms  %5.1f %%\n", stage, median,
                total > 0 ? 100 * median / total : 0);
  }
  // What the stages leave of each dictation's own total: hand-overs between threads, the
  // vocabulary, the result's text.
  std::vector<double> others;
  for (const auto& d : dictations) {
    double rest = d.programRelease;
    for (const char* stage : kStages) rest -= stageOf(d, stage);
    others.push_back(rest);
  }
  const double other = percentile(others, 0.5);
  std::printf("  %-14s p50 %8.1f ms  %5.1f %%  (hand-overs between threads, the result's text)\n",
              "other", other, total > 0 ? 100 * other / total : 0);

  if (dictations.size() >= 100) {
    const auto peakOf = [&](std::size_t begin, std::size_t end) {
      long peak = 0;
      for (std::size_t i = begin; i < end; ++i) peak = std::max(peak, dictations[i].residentKib);
      return peak;
    };
    const long first = peakOf(0, 50);
    const long last = peakOf(dictations.size() - 50, dictations.size());
    std::printf(
        "resident memory: peak of the first 50 %.1f MiB, of the last 50 %.1f MiB (%+.1f %%); "
        "open files %d then %d\n",
        double(first) / 1024, double(last) / 1024, 100.0 * double(last - first) / double(first),
        dictations.front().openFiles, dictations.back().openFiles);
    flat = double(last) <= 1.05 * double(first);
  }
  std::error_code ignored;
  const auto folder = rig.recordingsFolder();
  const auto left = std::filesystem::exists(folder, ignored)
                        ? std::distance(std::filesystem::directory_iterator(folder), {})
                        : 0;
  std::printf("recordings left in %s: %ld\n", folder.c_str(), long(left));
  return flat && left == 0;
}

int run(const std::filesystem::path& models, const std::filesystem::path& sample, int count,
        const std::optional<std::string>& expected) {
  PrivateAccessibilityBus bus;
  if (!bus.isRunning()) return std::fprintf(stderr, "no accessibility bus\n"), 1;
  DictationRig rig(models, {.triggerMode = TriggerMode::holdToTalk, .addTrailingSpace = false});
  if (!rig.start()) return std::fprintf(stderr, "the program did not start\n"), 1;
  TextFieldWindow window(Toolkit::gtk3, "Dictation bench");
  const auto inserter = makeLinuxTextInserter();
  const auto field = focusedEntry(*inserter, window, kStepTimeoutMs);
  if (!field) return std::fprintf(stderr, "the window's field never had the focus\n"), 1;

  std::vector<Dictation> dictations;
  for (int i = 0; i < count; ++i) {
    const auto dictation = dictate(rig, *field, sample, expected);
    if (!dictation) {
      std::fprintf(stderr, "dictation %d did not end; the program's log:\n", i + 1);
      for (const QString& line : rig.log().lines()) std::fprintf(stderr, "%s\n", qPrintable(line));
      return 1;
    }
    std::printf("%3d: release to text %7.1f ms (program %7.1f ms), RSS %.1f MiB, %s: %s\n", i + 1,
                dictation->releaseToText, dictation->programRelease,
                double(dictation->residentKib) / 1024,
                dictation->inserted ? "text in the field" : "NOT in the field",
                dictation->finalStatus.c_str());
    std::fflush(stdout);
    dictations.push_back(*dictation);
  }
  return printSummary(dictations, rig) ? 0 : 3;
}

}  // namespace
}  // namespace hushscribe::testing

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s MODELS SAMPLE COUNT [EXPECTED]\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication application(argc, argv);
  return hushscribe::testing::run(argv[1], argv[2], std::atoi(argv[3]),
                                  argc == 5 ? std::optional<std::string>(argv[4]) : std::nullopt);
}
