#pragma once

#include <optional>
#include <variant>
#include <vector>

namespace hushscribe::whisper {

// Take one channel of a multi-channel file (channel 0 when the index does not exist).
struct SpecificChannel {
  int channel = 0;
};

// Mix the listed channels (indexes that do not exist are skipped), or all channels without a list.
struct SumChannels {
  std::optional<std::vector<int>> channels;
};

using ChannelMode = std::variant<SpecificChannel, SumChannels>;

struct AudioInputConfig {
  ChannelMode channelMode = SumChannels{};
};

}  // namespace hushscribe::whisper
