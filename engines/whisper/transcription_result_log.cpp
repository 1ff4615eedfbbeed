// The diagnostic reports of a transcription result: its segments and where its time went.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "engines/whisper/transcription_result.h"
#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {
namespace {

// One line of the report: the step's time in milliseconds, how often it ran, the time per run
// and its share of the whole pipeline.
std::string timingLine(const char* label, double seconds, double runs, double fullPipeline) {
  // Runs and the pipeline total are doubles, and a zero for either gives 0 instead of a division
  // by zero. For 0.5 s over 4 runs of a 2 s pipeline, this gives 500.00 ms, 125.00 ms/run and
  // 25.00%.
  const double milliseconds = seconds * 1000;
  const double perRun = runs > 0 ? milliseconds / runs : 0;
  const double share = fullPipeline > 0 ? seconds / fullPipeline * 100 : 0;
  // The label is left-aligned in 34 columns so the numbers line up from row to row.
  return fmt::format("{:<34}{:10.2f} ms / {:6.0f} runs ({:8.2f} ms/run) {:6.2f}%\n", label,
                     milliseconds, runs, perRun, share);
}

std::string valueLine(const char* label, const std::string& value) {
  return fmt::format("{:<34}{}\n", label, value);
}

}  // namespace

// Logs each segment at debug level with its zero-based index, its start and end in seconds to two
// places, and its text, so nothing shows unless the level is debug.
void TranscriptionResult::logSegments() const {
  const auto all = segments();
  for (std::size_t i = 0; i < all.size(); ++i) {
    Logging::debug("[Segment {}] [{:.2f} --> {:.2f}] {}", i, all[i].start, all[i].end, all[i].text);
  }
}

void TranscriptionResult::logTimings() const {
  const TranscriptionTimings t = timings();
  std::size_t totalTokens = 0;
  // Sums the lengths of every segment's token list; Total Tokens and Tokens per Second both use
  // this total.
  for (const auto& segment : segments()) totalTokens += segment.tokens.size();
  const double full = t.fullPipeline;
  const double loops = t.totalDecodingLoops;
  const double windows = t.totalDecodingWindows;
  const auto ms = [](double seconds) { return fmt::format("{:.2f} ms", seconds * 1000); };
  // Both times default to the largest double, so an unset pair gives max − max = 0, and a first
  // token stamped before the start also gives 0. With pipelineStart 100.00 and firstTokenTime
  // 100.35, this is 0.35 s, shown as 350.00 ms.
  const double firstToken =
      t.firstTokenTime < t.pipelineStart ? 0 : t.firstTokenTime - t.pipelineStart;

  // The whole report is built before Logging::info checks the level, so this formatting runs even
  // when info is filtered out.
  std::string report = "---- Transcription Timings ----\n";
  report += timingLine("Audio Load:", t.audioLoading, 1, full);
  report += timingLine("Audio Processing:", t.audioProcessing, t.totalAudioProcessingRuns, full);
  report += timingLine("Mels:", t.logmels, t.totalLogmelRuns, full);
  report += timingLine("Encoding:", t.encoding, t.totalEncodingRuns, full);
  report += timingLine("Matrices Init:", t.decodingInit, 1, full);
  report += timingLine("Prefill:", t.prefill, 1, full);
  // Decoding and its sub-steps divide by the loop count, except KV caching and word timestamps,
  // which have their own run counts, and windowing, which divides by windows.
  report += timingLine("Decoding:", t.decodingPredictions, loops, full);
  report += timingLine("Non-inference:", t.decodingNonPrediction, loops, full);
  report += timingLine("- Logit Filtering:", t.decodingFiltering, loops, full);
  report += timingLine("- Sampling:", t.decodingSampling, loops, full);
  report += timingLine("- Kv Caching:", t.decodingKvCaching, t.totalKVUpdateRuns, full);
  report += timingLine("- Word Timestamps:", t.decodingWordTimestamps,
                       t.totalTimestampAlignmentRuns, full);
  report += timingLine("- Windowing:", t.decodingWindowing, windows, full);
  report += timingLine("Fallbacks:", t.decodingFallback, t.totalDecodingFallbacks, full);
  report += timingLine("Decoding Full Loop:", t.decodingLoop, loops, full);
  report += "-------------------------------\n";
  report += valueLine("Model Load Time:", fmt::format("{:.2f} seconds", t.modelLoading));
  report += valueLine("- Prewarm:", fmt::format("{:.2f} seconds", t.prewarmLoadTime));
  report += valueLine("- Encoder:", fmt::format("{:.2f} seconds", t.encoderLoadTime));
  report += valueLine("- Decoder:", fmt::format("{:.2f} seconds", t.decoderLoadTime));
  report += valueLine("- Tokenizer:", fmt::format("{:.2f} seconds", t.tokenizerLoadTime));
  report += valueLine("Inference Duration (Global):", fmt::format("{:.2f} seconds", full));
  report += valueLine("- Decoding Loop (Avg/window):",
                      fmt::format("{:.2f} seconds", windows > 0 ? t.decodingLoop / windows : 0));
  report += valueLine("- Audio Windows:", fmt::format("{:.2f}", windows));
  report += valueLine("Time to first token:", ms(firstToken));
  report += valueLine("Total Tokens:", std::to_string(totalTokens));
  // 300 tokens over a 6 s decoding loop give 50.00 tok/s, and a zero loop time gives 0.
  report += valueLine(
      "Tokens per Second:",
      fmt::format("{:.2f} tok/s",
                  t.decodingLoop > 0 ? static_cast<double>(totalTokens) / t.decodingLoop : 0));
  // Real Time Factor is pipeline time over audio length, and Speed Factor is its inverse: 3 s for
  // 60 s of audio gives 0.050 and 20.000.
  report += valueLine("Real Time Factor:", fmt::format("{:.3f}", full / t.inputAudioSeconds));
  report +=
      valueLine("Speed Factor:", fmt::format("{:.3f}", full > 0 ? t.inputAudioSeconds / full : 0));
  report += valueLine("Fallbacks:", fmt::format("{:.1f}", t.totalDecodingFallbacks));
  Logging::info("{}", report);
}

}  // namespace hushscribe::whisper
