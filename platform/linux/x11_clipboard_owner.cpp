#include "platform/linux/x11_clipboard_owner.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace hushscribe {
namespace {

constexpr xcb_atom_t kNoAtom = XCB_ATOM_NONE;
// The piece of a large transfer sent at a time: few round trips, and small next to what the
// server takes in one request.
constexpr std::size_t kIncrementalChunkBytes = 1 << 20;

template <typename Reply>
using ReplyHandle = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name) {
  const ReplyHandle<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.c_str()),
          nullptr),
      &std::free);
  return reply ? reply->atom : kNoAtom;
}

}  // namespace

// xcb connections may be used from several threads at once: the main thread takes and gives up
// the selection, the serving thread answers the requests for it. Our selection changes all carry
// the server's current time, so none of them is refused for being older than the one before.
struct X11ClipboardOwner::Server {
  using Bytes = std::shared_ptr<const std::string>;

  // Data too long for one request goes in pieces (ICCCM's INCR): the requestor is told the size,
  // and each time it deletes the property, the next piece is written there; an empty piece ends
  // the transfer. Only the serving thread sees these.
  struct IncrementalTransfer {
    xcb_window_t requestor = XCB_WINDOW_NONE;
    xcb_atom_t property = kNoAtom;
    xcb_atom_t type = kNoAtom;
    Bytes bytes;
    std::size_t sent = 0;
  };

  xcb_connection_t* connection = nullptr;
  xcb_window_t window = XCB_WINDOW_NONE;
  xcb_atom_t clipboard = kNoAtom;
  xcb_atom_t targets = kNoAtom;
  xcb_atom_t incremental = kNoAtom;
  xcb_atom_t stopRequest = kNoAtom;
  std::size_t maximumBytes = 0;
  std::mutex mutex;
  // What the clipboard holds while it is ours; kept after another client takes it, when no
  // request for it comes any more. A transfer under way keeps the bytes it sends.
  std::vector<std::pair<xcb_atom_t, Bytes>> contents;
  std::list<IncrementalTransfer> transfers;
  std::thread thread;

  ~Server() {
    if (thread.joinable()) {
      xcb_client_message_event_t stop{};
      stop.response_type = XCB_CLIENT_MESSAGE;
      stop.format = 32;
      stop.window = window;
      stop.type = stopRequest;
      xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&stop));
      xcb_flush(connection);
      thread.join();
    }
    xcb_disconnect(connection);
  }

  void serve() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
      const std::uint8_t type = event->response_type & 0x7F;
      const bool stop = type == XCB_CLIENT_MESSAGE &&
                        reinterpret_cast<xcb_client_message_event_t*>(event)->type == stopRequest;
      if (type == XCB_SELECTION_REQUEST) {
        answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
      } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto& change = *reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (change.state == XCB_PROPERTY_DELETE) continueTransfer(change.window, change.atom);
      } else if (type == XCB_DESTROY_NOTIFY) {
        forgetRequestor(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
      }
      std::free(event);
      if (stop) return;
    }
  }

  void answer(const xcb_selection_request_event_t& request) {
    const xcb_atom_t property = request.property == kNoAtom ? request.target : request.property;
    bool answered = false;
    {
      const std::lock_guard lock(mutex);
      if (request.target == targets) {
        std::vector<xcb_atom_t> offered = {targets};
        for (const auto& [type, bytes] : contents) offered.push_back(type);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                            XCB_ATOM_ATOM, 32, std::uint32_t(offered.size()), offered.data());
        answered = true;
      }
      const auto found = std::find_if(contents.begin(), contents.end(), [&](const auto& entry) {
        return entry.first == request.target;
      });
      if (found != contents.end()) {
        answered = send(request.requestor, property, request.target, found->second);
      }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = answered ? property : kNoAtom;
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(connection);
  }

  // The bytes at once where one request holds them, else the start of a transfer in pieces.
  bool send(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, const Bytes& bytes) {
    if (bytes->size() <= maximumBytes) {
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          std::uint32_t(bytes->size()), bytes->data());
      return true;
    }
    if (bytes->size() > UINT32_MAX) return false;
    // A second request for the same property starts over.
    transfers.remove_if([&](const IncrementalTransfer& transfer) {
      return transfer.requestor == requestor && transfer.property == property;
    });
    transfers.push_back({requestor, property, type, bytes, 0});
    // Told before the size is written, so that its deletion is heard.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, requestor, XCB_CW_EVENT_MASK, &events);
    const auto size = std::uint32_t(bytes->size());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, incremental, 32, 1,
                        &size);
    return true;
  }

  // The requestor has read the last piece: the next one, or the empty one that ends it.
  void continueTransfer(xcb_window_t requestor, xcb_atom_t property) {
    const auto transfer =
        std::find_if(transfers.begin(), transfers.end(), [&](const IncrementalTransfer& t) {
          return t.requestor == requestor && t.property == property;
        });
    if (transfer == transfers.end()) return;
    const std::size_t piece =
        std::min({kIncrementalChunkBytes, maximumBytes, transfer->bytes->size() - transfer->sent});
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, transfer->type, 8,
                        std::uint32_t(piece), transfer->bytes->data() + transfer->sent);
    transfer->sent += piece;
    if (piece == 0) {
      transfers.erase(transfer);
      if (!hasTransferTo(requestor)) stopListeningTo(requestor);
    }
    xcb_flush(connection);
  }

  // A requestor that went away mid-transfer reads no more.
  void forgetRequestor(xcb_window_t requestor) {
    transfers.remove_if(
        [&](const IncrementalTransfer& transfer) { return transfer.requestor == requestor; });
  }

  bool hasTransferTo(xcb_window_t requestor) const {
    return std::any_of(transfers.begin(), transfers.end(),
                       [&](const IncrementalTransfer& t) { return t.requestor == requestor; });
  }

  void stopListeningTo(xcb_window_t requestor) {
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection, requestor, XCB_CW_EVENT_MASK, &none);
  }
};

std::unique_ptr<X11ClipboardOwner> X11ClipboardOwner::connect() {
  auto server = std::make_unique<Server>();
  int screenNumber = 0;
  server->connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(server->connection) != 0) return nullptr;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(server->connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return nullptr;
  server->window = xcb_generate_id(server->connection);
  xcb_create_window(server->connection, XCB_COPY_FROM_PARENT, server->window, screens.data->root, 0,
                    0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  server->clipboard = internAtom(server->connection, "CLIPBOARD");
  server->targets = internAtom(server->connection, "TARGETS");
  server->incremental = internAtom(server->connection, "INCR");
  server->stopRequest = internAtom(server->connection, "_HUSHSCRIBE_STOP_SERVING");
  // The request length is counted in four-byte units; the request's own fields take a few.
  server->maximumBytes = std::size_t(xcb_get_maximum_request_length(server->connection)) * 4 - 64;
  Server* serving = server.get();
  server->thread = std::thread([serving] { serving->serve(); });
  return std::unique_ptr<X11ClipboardOwner>(new X11ClipboardOwner(std::move(server)));
}

X11ClipboardOwner::X11ClipboardOwner(std::unique_ptr<Server> server) : server_(std::move(server)) {}

X11ClipboardOwner::~X11ClipboardOwner() = default;

void X11ClipboardOwner::offer(const Contents& contents) {
  std::vector<std::pair<xcb_atom_t, Server::Bytes>> atoms;
  for (const auto& [type, bytes] : contents) {
    atoms.emplace_back(internAtom(server_->connection, type),
                       std::make_shared<const std::string>(bytes));
  }
  {
    const std::lock_guard lock(server_->mutex);
    server_->contents = std::move(atoms);
  }
  xcb_set_selection_owner(server_->connection, server_->window, server_->clipboard,
                          XCB_CURRENT_TIME);
  // Asked back, so that the selection is ours before anyone is told to paste it.
  holdsSelection();
}

void X11ClipboardOwner::release() {
  {
    const std::lock_guard lock(server_->mutex);
    server_->contents.clear();
  }
  // Giving up a selection that another client has taken meanwhile would empty theirs.
  if (!holdsSelection()) return;
  xcb_set_selection_owner(server_->connection, XCB_WINDOW_NONE, server_->clipboard,
                          XCB_CURRENT_TIME);
  holdsSelection();
}

bool X11ClipboardOwner::holdsSelection() const {
  const ReplyHandle<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(
          server_->connection, xcb_get_selection_owner(server_->connection, server_->clipboard),
          nullptr),
      &std::free);
  return owner && owner->owner == server_->window;
}

}  // namespace hushscribe
