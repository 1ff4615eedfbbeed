#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hushscribe {

// Offers data on the X server's CLIPBOARD selection from a thread and connection of its own, so
// that an application pasting it gets its answer while our main thread waits on that very
// application: a Qt window fetches a paste synchronously and cannot answer its accessibility
// requests meanwhile, and the inserter reads the field through them right after the paste.
class X11ClipboardOwner {
 public:
  // Each type an X atom name, with its bytes.
  using Contents = std::vector<std::pair<std::string, std::string>>;

  // Nothing when there is no X server named by DISPLAY.
  static std::unique_ptr<X11ClipboardOwner> connect();
  ~X11ClipboardOwner();
  X11ClipboardOwner(const X11ClipboardOwner&) = delete;
  X11ClipboardOwner& operator=(const X11ClipboardOwner&) = delete;

  // Takes the clipboard with `contents`, until another client takes it or release() is called.
  void offer(const Contents& contents);
  // Leaves the clipboard empty, if it is still ours.
  void release();

 private:
  struct Server;
  explicit X11ClipboardOwner(std::unique_ptr<Server> server);
  bool holdsSelection() const;

  std::unique_ptr<Server> server_;
};

}  // namespace hushscribe
