#pragma once

#include <QObject>
#include <QPointer>
#include <string>

#include "hotkeys/key_event_sources.h"

namespace hushscribe {

// What reads the keys for a source on the main thread's event loop. It belongs to the application
// object rather than to its source, so that the source may be destroyed from inside the worker's
// own call to the handler or filter (a recorder stops once it has its key): the worker stops at
// once and the event loop deletes it.
class KeyEventWorker : public QObject {
 public:
  // Needs the application object.
  KeyEventWorker();
  // Delivers nothing from now on.
  virtual void stop() = 0;
};

// A source whose keys a worker reads; destroying the source stops the worker.
class KeyEventWorkerSource final : public KeyEventSource {
 public:
  KeyEventWorkerSource(KeyEventWorker* worker, std::string description);
  ~KeyEventWorkerSource() override;
  KeyEventWorkerSource(const KeyEventWorkerSource&) = delete;
  KeyEventWorkerSource& operator=(const KeyEventWorkerSource&) = delete;

  std::string description() const override { return description_; }
  // The window system never hears of Fn: X key codes end at 255, far short of its input code, and
  // Qt has no key for it.
  bool seesFnKey() const override { return false; }

 private:
  QPointer<KeyEventWorker> worker_;
  std::string description_;
};

}  // namespace hushscribe
