#include "platform/linux/pulse_input_probe.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <memory>
#include <optional>
#include <string>

#include "engines/common/logging.h"

namespace hushscribe {
namespace {

// The answer, once the server's replies have settled it.
struct Probe {
  std::optional<bool> usable;
  std::string refusal;

  void refuse(std::string why) {
    if (usable) return;  // the first answer stands
    usable = false;
    refusal = std::move(why);
  }
};

// A source is usable unless the server cannot say what state it is in, or its active port (the
// jack or built-in microphone it records from) is known to be unplugged. A monitor of a sink
// counts: it records what the sink plays, which is how a virtual or test input is fed.
bool isUsable(const pa_source_info& source) {
  if (source.state == PA_SOURCE_INVALID_STATE) return false;
  return source.active_port == nullptr || source.active_port->available != PA_PORT_AVAILABLE_NO;
}

void onSourceInfo(pa_context*, const pa_source_info* source, int endOfList, void* data) {
  auto& probe = *static_cast<Probe*>(data);
  if (source != nullptr) {
    if (isUsable(*source)) {
      probe.usable = true;
    } else {
      probe.refuse("the default input " + std::string(source->name) + " is unavailable");
    }
  } else if (endOfList != 0) {
    probe.refuse("the default input is gone");
  }
}

void onServerInfo(pa_context* context, const pa_server_info* server, void* data) {
  auto& probe = *static_cast<Probe*>(data);
  if (server == nullptr || server->default_source_name == nullptr) {
    probe.refuse("the sound server has no default input");
    return;
  }
  pa_operation* query =
      pa_context_get_source_info_by_name(context, server->default_source_name, onSourceInfo, data);
  if (query == nullptr) {
    probe.refuse("the sound server did not take the question");
    return;
  }
  pa_operation_unref(query);
}

void onContextState(pa_context* context, void* data) {
  auto& probe = *static_cast<Probe*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      if (pa_operation* query = pa_context_get_server_info(context, onServerInfo, data)) {
        pa_operation_unref(query);
      } else {
        probe.refuse("the sound server did not take the question");
      }
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      probe.refuse("no sound server answers");
      break;
    default:
      break;
  }
}

struct MainloopFree {
  void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextRelease {
  void operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};

}  // namespace

bool hasUsableDefaultInput(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
  if (!loop) return false;
  // Declared after the loop so that it is released first, while its loop still exists.
  const std::unique_ptr<pa_context, ContextRelease> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "Hushscribe"));
  if (!context) return false;

  Probe probe;
  pa_context_set_state_callback(context.get(), onContextState, &probe);
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    probe.refuse("no sound server answers");
  }
  const auto deadline = Clock::now() + timeout;
  while (!probe.usable) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      probe.refuse("the sound server did not answer in time");
      break;
    }
    if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0 ||
        pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0) {
      probe.refuse("the sound server's connection broke");
      break;
    }
  }
  if (!*probe.usable)
    logging::logger("Permissions")->info("No usable microphone: {}", probe.refusal);
  return *probe.usable;
}

}  // namespace hushscribe
