/*
 * Implements the open-addressing index: a power-of-two array of slots, probed linearly from the
 * hash masked to the array's size. insert and find share slotOf, which returns either the slot
 * holding the text or the first empty slot on its probe run. insert doubles the array before it
 * would pass half full, so an empty slot always ends every probe.
 */
#include "engines/common/tokenizer/token_index.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace hushscribe::tokenizer {
namespace {

// At most half full, so probe runs stay short.
std::size_t slotCountFor(std::size_t expected) {
  // For 100 expected texts, max(16, 200) = 200 rounds up to 256 slots; a power of two is what lets
  // slotOf mask instead of dividing.
  return std::bit_ceil(std::max<std::size_t>(16, 2 * expected));
}

}  // namespace

TokenIndex::TokenIndex(std::size_t expected) : slots_(slotCountFor(expected)) {}

// The loop always ends because the table is never more than half full, so an empty slot lies
// somewhere ahead.
std::size_t TokenIndex::slotOf(std::string_view text, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  while (slots_[slot].id != -1 && (slots_[slot].hash != hash || slots_[slot].text != text)) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

TokenIndex::TokenId TokenIndex::insert(std::string_view text, TokenId id) {
  // Checked before the lookup: with 16 slots the ninth insert grows the table to 32, even when the
  // text is already present.
  if (2 * (count_ + 1) > slots_.size()) grow();
  const std::size_t hash = std::hash<std::string_view>{}(text);
  Slot& slot = slots_[slotOf(text, hash)];
  if (slot.id == -1) {
    slot = {hash, text, id};
    ++count_;
  }
  return slot.id;
}

std::optional<TokenIndex::TokenId> TokenIndex::find(std::string_view text) const {
  const Slot& slot = slots_[slotOf(text, std::hash<std::string_view>{}(text))];
  if (slot.id == -1) return std::nullopt;
  return slot.id;
}

void TokenIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(2 * old.size(), Slot{});
  for (const Slot& slot : old) {
    // The stored hash is reused, so rehashing never reads or hashes the texts again.
    if (slot.id != -1) slots_[slotOf(slot.text, slot.hash)] = slot;
  }
}

}  // namespace hushscribe::tokenizer
