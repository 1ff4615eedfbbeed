#pragma once

#include <string>

namespace hushscribe {

// The status line of the application: one of four cases, each carrying the text shown to the user.
struct AppStatus {
  enum class Case { idle, recording, working, error };

  Case kind = Case::idle;
  std::string text;

  static AppStatus idle(std::string text) { return {Case::idle, std::move(text)}; }
  static AppStatus recording(std::string text) { return {Case::recording, std::move(text)}; }
  static AppStatus working(std::string text) { return {Case::working, std::move(text)}; }
  static AppStatus error(std::string text) { return {Case::error, std::move(text)}; }

  friend bool operator==(const AppStatus&, const AppStatus&) = default;
};

}  // namespace hushscribe
