/*
 * Implements ModelServer behind a private Implementation. handle() checks and routes every GET
 * request. safeComponents() refuses unsafe path components, and contained() canonicalises a
 * candidate path and keeps it only under the canonical root. Repository routes resolve owner/name
 * through repository(), then answer with JSON from revision() and listing(), or stream a file
 * through sendFile(). The constructor registers one catch-all handler and binds the port before
 * run() serves, so port() and baseURL() hold right after construction.
 */
#include "tools/serve_models/model_server.h"

#include <httplib.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace hushscribe::tools {
namespace {

namespace fs = std::filesystem;

// The '/'-separated components of a decoded request path; nothing when any is empty, "." or "..",
// or holds a backslash or NUL.
std::optional<std::vector<std::string>> safeComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream stream(path);
  // getline yields an empty part for a leading or doubled slash, so "a//b" is refused. A trailing
  // slash yields no empty part, hence the separate check below.
  for (std::string part; std::getline(stream, part, '/');) {
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string("\\\0", 2)) != std::string::npos) {
      return std::nullopt;
    }
    parts.push_back(part);
  }
  if (!path.empty() && path.back() == '/') return std::nullopt;
  // An empty path gives an empty vector, which matches no route in handle() and so stays 404.
  return parts;
}

// `inside` when it lies within `root` after every symbolic link is followed; nothing otherwise.
std::optional<fs::path> contained(const fs::path& root, const fs::path& inside) {
  std::error_code error;
  // canonical follows every symbolic link and fails on a path that does not exist, so missing
  // files come back as nothing.
  const auto real = fs::canonical(inside, error);
  if (error) return std::nullopt;
  const auto relative = real.lexically_relative(root);
  // root is canonical, so a result starting with ".." lies outside it. Empty means the two paths
  // share no root. The root itself gives "." and is accepted.
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return real;
}

std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string text;
  // Joins parts[from, to) with '/'. An empty range gives "", so folder / "" names the folder
  // itself.
  for (std::size_t i = from; i < to; ++i) text += (i > from ? "/" : "") + parts[i];
  return text;
}

}  // namespace

struct ModelServer::Implementation {
  // Canonical, set once in the constructor; every containment check compares against it.
  fs::path root;
  httplib::Server server;
  int port = 0;
  std::string address;

  void handle(const httplib::Request& request, httplib::Response& response);
  std::optional<fs::path> repository(const std::vector<std::string>& parts) const;
  nlohmann::json listing(const fs::path& repositoryFolder, const fs::path& folder,
                         bool recursive) const;
  std::string revision(const fs::path& repositoryFolder) const;
  void sendFile(const fs::path& file, httplib::Response& response) const;
};

std::optional<fs::path> ModelServer::Implementation::repository(
    const std::vector<std::string>& parts) const {
  // Only the first two parts, owner and name, are used. The resolve route passes its full path,
  // whose first two parts are the same.
  if (parts.size() < 2) return std::nullopt;
  auto folder = contained(root, root / parts[0] / parts[1]);
  if (!folder || !fs::is_directory(*folder)) return std::nullopt;
  return folder;
}

// The files (and, unless recursive, the folders) in `folder`, with paths relative to the
// repository; entries leading out of the root are left out.
nlohmann::json ModelServer::Implementation::listing(const fs::path& repositoryFolder,
                                                    const fs::path& folder, bool recursive) const {
  auto entries = nlohmann::json::array();
  std::vector<fs::directory_entry> children(fs::directory_iterator(folder), {});
  // Sorting gives listings a stable order across calls.
  std::sort(children.begin(), children.end());
  for (const auto& child : children) {
    const auto real = contained(root, child.path());
    // Hidden names and entries whose canonical path leaves the root are skipped. The reported path
    // is the unresolved child path relative to the repository.
    if (!real || child.path().filename().string().starts_with(".")) continue;
    const std::string path = child.path().lexically_relative(repositoryFolder).generic_string();
    if (fs::is_directory(*real)) {
      if (recursive) {
        for (auto& entry : listing(repositoryFolder, child.path(), true)) entries.push_back(entry);
      } else {
        entries.push_back({{"type", "directory"}, {"path", path}, {"size", 0}});
      }
    } else if (fs::is_regular_file(*real)) {
      const auto size = fs::file_size(*real);
      // Recursive listings contain only files, under "rfilename". Non-recursive ones carry type,
      // path and size, with folders of size 0.
      entries.push_back(recursive
                            ? nlohmann::json{{"rfilename", path}, {"size", size}}
                            : nlohmann::json{{"type", "file"}, {"path", path}, {"size", size}});
    }
  }
  return entries;
}

// A hash of every file's path, size and time of change: it changes when the repository does.
std::string ModelServer::Implementation::revision(const fs::path& repositoryFolder) const {
  std::size_t hash = 0;
  for (const auto& entry : fs::recursive_directory_iterator(repositoryFolder)) {
    if (!entry.is_regular_file()) continue;
    const auto stamp = entry.last_write_time().time_since_epoch().count();
    // Each regular file's path, size and write stamp are folded in, so adding, resizing or
    // touching a file changes the result. Each step mixes in the hash so far, so iteration order
    // matters too.
    hash ^=
        std::hash<std::string>{}(entry.path().string() + ":" + std::to_string(entry.file_size()) +
                                 ":" + std::to_string(stamp)) +
        0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  }
  std::ostringstream text;
  text << std::hex;
  text.width(16);
  text.fill('0');
  text << hash;
  // A 64-bit hash gives 16 hex digits; 24 zeros pad it to 40 characters.
  return text.str() + std::string(24, '0');
}

void ModelServer::Implementation::sendFile(const fs::path& file,
                                           httplib::Response& response) const {
  const auto size = fs::file_size(file);
  // httplib calls the provider after sendFile returns, so the stream is shared with the lambda to
  // keep it alive.
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (!*stream) {
    response.status = 404;
    return;
  }
  response.set_content_provider(
      size, "application/octet-stream",
      [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Each call reads at most 1 MiB from `offset`. Returning false, when nothing was read or
        // the sink failed, ends the transfer.
        std::vector<char> buffer(std::min<std::size_t>(length, 1 << 20));
        stream->seekg(static_cast<std::streamoff>(offset));
        stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = stream->gcount();
        return got > 0 && sink.write(buffer.data(), static_cast<std::size_t>(got));
      });
}

void ModelServer::Implementation::handle(const httplib::Request& request,
                                         httplib::Response& response) {
  // Every early return below leaves this 404.
  response.status = 404;
  if (request.path.empty() || request.path[0] != '/') return;
  const auto parts = safeComponents(request.path.substr(1));
  if (!parts) return;
  const auto json = [&](const nlohmann::json& body) {
    response.status = 200;
    response.set_content(body.dump(), "application/json");
  };
  const auto& p = *parts;
  // For api/models/<owner>/<name>: 4 parts give the info, 6 with "revision" give the full file
  // list, and 6 or more with "tree" give a folder listing.
  if (p.size() >= 4 && p[0] == "api" && p[1] == "models") {
    const auto folder = repository({p[2], p[3]});
    if (!folder) return;
    const std::string id = p[2] + "/" + p[3];
    if (p.size() == 4) return json({{"id", id}, {"sha", revision(*folder)}});
    if (p.size() == 6 && p[4] == "revision") {
      return json(
          {{"id", id}, {"sha", revision(*folder)}, {"siblings", listing(*folder, *folder, true)}});
    }
    if (p.size() >= 6 && p[4] == "tree") {
      // p[5], the revision, is ignored; the parts from index 6 name the subfolder. For example,
      // api/models/o/n/tree/main/sub lists o/n/sub.
      const auto listed = contained(root, *folder / joined(p, 6, p.size()));
      if (!listed || !fs::is_directory(*listed)) return;
      return json(listing(*folder, *folder / joined(p, 6, p.size()), false));
    }
    return;
  }
  // <owner>/<name>/resolve/<revision>/<path…>: the revision p[3] is ignored, and the file is parts
  // 4 onward.
  if (p.size() >= 5 && p[2] == "resolve") {
    const auto folder = repository(p);
    if (!folder) return;
    const auto file = contained(root, *folder / joined(p, 4, p.size()));
    if (!file || !fs::is_regular_file(*file)) return;
    // sendFile sets 404 again when the file cannot be opened.
    response.status = 200;
    sendFile(*file, response);
  }
}

ModelServer::ModelServer(const fs::path& root, const std::string& address, int port)
    : implementation_(std::make_unique<Implementation>()) {
  auto& i = *implementation_;
  // fs::canonical throws when `root` does not exist, so the server is never built on a missing
  // root.
  i.root = fs::canonical(root);
  i.address = address;
  // The Implementation lives on the heap for the server's whole life, so the captured reference
  // stays valid.
  i.server.Get(".*", [&i](const httplib::Request& request, httplib::Response& response) {
    i.handle(request, response);
  });
  // bind_to_any_port returns the chosen port, or a negative value on failure. A fixed port is
  // bound by bind_to_port in the condition below.
  i.port = port == 0 ? i.server.bind_to_any_port(address) : port;
  if (i.port < 0 || (port != 0 && !i.server.bind_to_port(address, port))) {
    throw std::runtime_error("Cannot listen on " + address + ":" + std::to_string(port));
  }
}

ModelServer::~ModelServer() = default;

int ModelServer::port() const { return implementation_->port; }

std::string ModelServer::baseURL() const {
  return "http://" + implementation_->address + ":" + std::to_string(implementation_->port);
}

// Serves on the socket bound in the constructor and blocks until stop().
void ModelServer::run() { implementation_->server.listen_after_bind(); }

void ModelServer::stop() { implementation_->server.stop(); }

}  // namespace hushscribe::tools
