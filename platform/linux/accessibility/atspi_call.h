#pragma once

#include <glib-object.h>

#include <memory>

namespace hushscribe {

// The error slot of one synchronous call over the accessibility bus. An application that has
// quit, hangs or does not implement an interface answers with an error, which the caller turns
// into "nothing" and this slot frees.
class AtspiCallError {
 public:
  AtspiCallError() = default;
  ~AtspiCallError() { g_clear_error(&error_); }
  AtspiCallError(const AtspiCallError&) = delete;
  AtspiCallError& operator=(const AtspiCallError&) = delete;

  GError** slot() { return &error_; }
  bool failed() const { return error_ != nullptr; }
  const char* message() const { return failed() ? error_->message : "no reason given"; }

 private:
  GError* error_ = nullptr;
};

// A reference to a GObject (an interface of an element, a state set) that the caller owns.
struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <typename Object>
using ObjectRef = std::unique_ptr<Object, GObjectUnref>;

}  // namespace hushscribe
