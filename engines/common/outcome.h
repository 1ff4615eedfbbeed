#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace hushscribe {

// The human-readable description of a failure: what() of a standard exception, else a fixed text.
std::string describe(const std::exception_ptr& failure);

// The result of asynchronous work: a value, or the exception that prevented it. Passed to
// completion callbacks so that a failure reaches the caller unchanged.
template <typename T = std::monostate>
class Outcome {
 public:
  Outcome(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // Success of work that produces no value: Outcome<>{}.
  Outcome() requires std::is_same_v<T, std::monostate>
  = default;
  static Outcome failure(std::exception_ptr error) { return Outcome(std::move(error)); }
  // Runs work and captures what it returns or throws.
  template <typename Work>
  static Outcome capture(Work&& work) noexcept {
    try {
      if constexpr (std::is_void_v<decltype(work())>) {
        work();
        return Outcome(T{});
      } else {
        return Outcome(work());
      }
    } catch (...) {
      return failure(std::current_exception());
    }
  }

  bool ok() const { return state_.index() == 0; }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const std::exception_ptr& error() const { return std::get<1>(state_); }
  std::string errorDescription() const { return describe(error()); }

 private:
  explicit Outcome(std::exception_ptr error) : state_(std::move(error)) {}

  std::variant<T, std::exception_ptr> state_;
};

}  // namespace hushscribe
