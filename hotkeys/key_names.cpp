/*
 * Maps a virtual key code to a printable name by a linear search through two fixed tables, falling
 * back to "Key " and the number.
 */
#include "hotkeys/key_names.h"

#include <array>
#include <string_view>
#include <utility>

namespace hushscribe {
namespace {

using KeyNameEntry = std::pair<std::uint16_t, std::string_view>;

// Special and function keys. The function keys' codes do not rise in key order, so each entry
// pairs its code explicitly.
constexpr std::array<KeyNameEntry, 18> kFixedNames{{
    {36, "Return"},
    {48, "Tab"},
    {49, "Space"},
    {51, "Delete"},
    {53, "Escape"},
    {76, "Enter"},
    {122, "F1"},
    {120, "F2"},
    {99, "F3"},
    {118, "F4"},
    {96, "F5"},
    {97, "F6"},
    {98, "F7"},
    {100, "F8"},
    {101, "F9"},
    {109, "F10"},
    {103, "F11"},
    {111, "F12"},
}};

// The characters printed on a US layout, independent of the layout the user has active.
constexpr std::array<KeyNameEntry, 47> kKeyNameTable{{
    {0, "A"},   {1, "S"},  {2, "D"},  {3, "F"},  {4, "H"},  {5, "G"},  {6, "Z"},  {7, "X"},
    {8, "C"},   {9, "V"},  {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"},
    {17, "T"},  {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"}, {24, "="},
    {25, "9"},  {26, "7"}, {27, "-"}, {28, "8"}, {29, "0"}, {30, "]"}, {31, "O"}, {32, "U"},
    {33, "["},  {34, "I"}, {35, "P"}, {37, "L"}, {38, "J"}, {39, "'"}, {40, "K"}, {41, ";"},
    {42, "\\"}, {43, ","}, {44, "/"}, {45, "N"}, {46, "M"}, {47, "."}, {50, "`"},
}};

// Returns a pointer into the table, which lives for the whole program, or nullptr when no entry
// has the code.
template <std::size_t N>
const std::string_view* find(const std::array<KeyNameEntry, N>& table, std::uint16_t keyCode) {
  for (const auto& [code, name] : table) {
    if (code == keyCode) return &name;
  }
  return nullptr;
}

}  // namespace

std::string keyName(std::uint16_t keyCode) {
  // The fixed names are searched first; the two tables share no code, so the order only matters if
  // an entry is added to both.
  if (const auto* name = find(kFixedNames, keyCode)) return std::string(*name);
  if (const auto* name = find(kKeyNameTable, keyCode)) return std::string(*name);
  // Unlisted codes such as 10 or 63 give "Key 10" and "Key 63".
  return "Key " + std::to_string(keyCode);
}

}  // namespace hushscribe
