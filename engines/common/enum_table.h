#pragma once

#include <optional>
#include <string_view>

namespace hushscribe {

// Enumerations whose identity is a string raw value keep one constexpr table of case records,
// each with at least `value` and `raw`, in the order of the enumeration's list of all cases.
// These two helpers are the only place that walks such a table.

// The record of an enumeration that only has a raw value and a display title.
template <typename Enum>
struct TitledCase {
  Enum value;
  std::string_view raw;
  std::string_view title;
};

template <typename Table>
constexpr auto caseFromRaw(const Table& table, std::string_view raw)
    -> std::optional<decltype(table[0].value)> {
  for (const auto& entry : table) {
    if (entry.raw == raw) return entry.value;
  }
  return std::nullopt;
}

template <typename Table, typename Enum>
constexpr const auto& caseRecord(const Table& table, Enum value) {
  for (const auto& entry : table) {
    if (entry.value == value) return entry;
  }
  return table[0];  // unreachable for a complete table; keeps the function total
}

// An enumeration opts into the three helpers below by declaring, next to its table, a function
// `constexpr const auto& casesOf(Enum)` that returns the table; they find it by argument lookup.
template <typename Enum>
requires requires(Enum value) { casesOf(value)[0].raw; }
constexpr std::string_view rawValue(Enum value) { return caseRecord(casesOf(value), value).raw; }

template <typename Enum>
requires requires(Enum value) { casesOf(value)[0].title; }
constexpr std::string_view title(Enum value) { return caseRecord(casesOf(value), value).title; }

// The case whose raw value is exactly `raw` (case-sensitive), or nothing.
template <typename Enum>
constexpr std::optional<Enum> fromRaw(std::string_view raw) {
  return caseFromRaw(casesOf(Enum{}), raw);
}

}  // namespace hushscribe
