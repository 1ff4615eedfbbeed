/*
 * Checks HotkeyBinding's default value, its JSON encoding and strict decoding, how labels are
 * built from a key code and modifier flags, and keyName's fallback order. toJson output is parsed
 * back with nlohmann::json, so fields are checked by key rather than by exact text. fromJson must
 * return nullopt for any malformed or mistyped input rather than a partial binding.
 */
#include "hotkeys/hotkey_binding.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hotkeys/key_names.h"

namespace hushscribe {
namespace {

TEST(HotkeyBinding, DefaultIsFnAlone) {
  const auto binding = HotkeyBinding::defaultBinding();
  EXPECT_EQ(binding.kind, HotkeyBinding::Kind::fn);
  EXPECT_EQ(binding.keyCode, std::nullopt);
  // 8388608 is 0x800000, the same value the recorder test expects for modifier::function alone.
  EXPECT_EQ(binding.modifierFlagsRaw, 8388608u);
  EXPECT_EQ(binding.displayLabel, "Fn");
}

TEST(HotkeyBinding, JsonRoundTripAndKeys) {
  const HotkeyBinding combo{HotkeyBinding::Kind::keyCombo, 49,
                            modifier::control | modifier::command, "Control + Command + Space"};
  const auto json = nlohmann::json::parse(combo.toJson());
  EXPECT_EQ(json["kind"], "keyCombo");
  EXPECT_EQ(json["keyCode"], 49);
  // The raw number is the bitwise OR of the control and command constants, written as one plain
  // integer.
  EXPECT_EQ(json["modifierFlagsRaw"], 0x140000);
  EXPECT_EQ(json["displayLabel"], "Control + Command + Space");
  EXPECT_EQ(HotkeyBinding::fromJson(combo.toJson()), combo);

  const auto fn = HotkeyBinding::defaultBinding();
  // A binding without a key code leaves the key out entirely rather than writing null, yet still
  // decodes to an equal binding.
  EXPECT_FALSE(nlohmann::json::parse(fn.toJson()).contains("keyCode"));
  EXPECT_EQ(HotkeyBinding::fromJson(fn.toJson()), fn);
}

TEST(HotkeyBinding, AcceptsAnyKeyOrderAndNullKeyCode) {
  // The keys are in a different order and keyCode is an explicit null, which must still decode to
  // the default binding.
  const auto decoded = HotkeyBinding::fromJson(
      R"({"displayLabel":"Fn","keyCode":null,"modifierFlagsRaw":8388608,"kind":"fn"})");
  EXPECT_EQ(decoded, HotkeyBinding::defaultBinding());
}

TEST(HotkeyBinding, UndecodableDataGivesNothing) {
  // Each case must fail as a whole: missing label or kind, a kind in the wrong letter case,
  // numbers written as strings, negative or fractional flags, a non-string label, and key code
  // 65536, one past the uint16 range.
  const char* cases[] = {
      "",
      "not json",
      "[1,2]",
      R"({"kind":"fn","modifierFlagsRaw":8388608})",                        // no label
      R"({"modifierFlagsRaw":8388608,"displayLabel":"Fn"})",                // no kind
      R"({"kind":"mouse","modifierFlagsRaw":0,"displayLabel":"x"})",        // unknown kind
      R"({"kind":"FN","modifierFlagsRaw":0,"displayLabel":"x"})",           // wrong case
      R"({"kind":"fn","modifierFlagsRaw":"8388608","displayLabel":"Fn"})",  // string number
      R"({"kind":"fn","modifierFlagsRaw":-1,"displayLabel":"Fn"})",         // negative
      R"({"kind":"fn","modifierFlagsRaw":1.5,"displayLabel":"Fn"})",        // fraction
      R"({"kind":"keyCombo","keyCode":65536,"modifierFlagsRaw":0,"displayLabel":"x"})",
      R"({"kind":"keyCombo","keyCode":"49","modifierFlagsRaw":0,"displayLabel":"x"})",
      R"({"kind":"fn","modifierFlagsRaw":8388608,"displayLabel":7})",
  };
  for (const char* text : cases) {
    EXPECT_EQ(HotkeyBinding::fromJson(text), std::nullopt) << text;
  }
}

TEST(HotkeyBinding, DisplayLabels) {
  struct Case {
    std::uint16_t keyCode;
    std::uint64_t flags;
    const char* label;
  };
  // The expected labels put modifiers in the order Control, Option, Shift, Command, Fn, whatever
  // order the flags are ORed in, joined by " + " before the key name.
  const Case cases[] = {
      {49, modifier::control | modifier::option, "Control + Option + Space"},
      {49, modifier::command | modifier::control, "Control + Command + Space"},
      {10, modifier::option, "Option + Key 10"},
      {122, modifier::function, "Fn + F1"},
      {0,
       modifier::function | modifier::command | modifier::shift | modifier::option |
           modifier::control,
       "Control + Option + Shift + Command + Fn + A"},
      {50, 0, "`"},
      {36, 0x1, "Return"},  // bits outside the modifiers play no part
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HotkeyBinding::makeDisplayLabel(c.keyCode, c.flags), c.label) << c.label;
  }
}

TEST(KeyName, FixedNamesThenTableThenNumber) {
  // Named keys such as Return and the F-keys, then the character table, and a code with neither
  // falls back to "Key N", up to 65535.
  const std::pair<std::uint16_t, const char*> cases[] = {
      {36, "Return"}, {48, "Tab"},  {51, "Delete"}, {53, "Escape"}, {76, "Enter"},
      {120, "F2"},    {111, "F12"}, {0, "A"},       {11, "B"},      {42, "\\"},
      {39, "'"},      {47, "."},    {22, "6"},      {10, "Key 10"}, {65535, "Key 65535"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(keyName(code), name) << code;
}

}  // namespace
}  // namespace hushscribe
