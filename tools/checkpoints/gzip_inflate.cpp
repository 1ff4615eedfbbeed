/*
 * Decompresses gzip data in 1 MiB steps into an unlinked scratch file and returns a memory mapping
 * of that file, so the inflated bytes sit on disk rather than in a heap buffer. AnonymousFile owns
 * the scratch file's descriptor and Inflater owns the zlib stream, and each releases its resource
 * in its destructor, so every throw path frees both. inflateGzip hands zlib the input in slices no
 * larger than a uInt can count and appends each step's output to the file. It restarts the stream
 * at each further gzip member and maps the descriptor once the last member ends.
 */
#include "tools/checkpoints/gzip_inflate.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <vector>

#include "tools/checkpoints/checkpoint_error.h"

namespace hushscribe::checkpoints {
namespace {

// An unnamed file of the scratch folder, gone from the disk once closed and unmapped.
class AnonymousFile {
 public:
  // mkstemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable string;
  // unlinking right away leaves the open descriptor as the only way to reach the file.
  explicit AnonymousFile(const std::filesystem::path& folder) {
    std::string pattern = (folder / ".inflated-XXXXXX").string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) {
      throw std::system_error(errno, std::generic_category(),
                              "Cannot create a scratch file in " + folder.string());
    }
    ::unlink(pattern.c_str());
  }
  ~AnonymousFile() { ::close(fd_); }
  AnonymousFile(const AnonymousFile&) = delete;
  AnonymousFile& operator=(const AnonymousFile&) = delete;

  void write(const unsigned char* data, std::size_t size) {
    while (size > 0) {
      const auto written = ::write(fd_, data, size);
      // A write interrupted by a signal is retried; a short write advances data and loops for the
      // remaining bytes.
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) throw std::system_error(errno, std::generic_category(), "scratch file");
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

class Inflater {
 public:
  Inflater() {
    // Window bits of 16 + MAX_WBITS make zlib expect a gzip header and trailer rather than a zlib
    // wrapper.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
};

}  // namespace

bool isGzip(std::span<const std::byte> bytes) {
  return bytes.size() >= 2 && bytes[0] == std::byte{0x1f} && bytes[1] == std::byte{0x8b};
}

files::MappedFile inflateGzip(std::span<const std::byte> compressed, const std::string& label,
                              const std::filesystem::path& scratchFolder) {
  AnonymousFile output(scratchFolder);
  Inflater inflater;
  z_stream& s = inflater.stream();
  std::vector<unsigned char> buffer(1 << 20);
  auto* next = reinterpret_cast<const unsigned char*>(compressed.data());
  std::size_t left = compressed.size();
  int status = Z_OK;
  while (true) {
    if (s.avail_in == 0 && left > 0) {
      // avail_in is a uInt, so a larger input is handed over in several slices; with a 32-bit
      // uInt, a 5 GiB input takes two refills.
      const auto chunk = std::min<std::size_t>(left, std::numeric_limits<uInt>::max());
      s.next_in = const_cast<unsigned char*>(next);
      s.avail_in = static_cast<uInt>(chunk);
      next += chunk;
      left -= chunk;
    }
    s.next_out = buffer.data();
    s.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&s, Z_NO_FLUSH);
    // The output of this step is saved before the status is examined, so the last bytes of a
    // member are kept.
    output.write(buffer.data(), buffer.size() - s.avail_out);
    if (status == Z_STREAM_END) {
      // Another member may follow; anything else after the stream is damage.
      if (s.avail_in == 0 && left == 0) break;
      // Decoding goes on only if the leftover bytes start with a further gzip magic number;
      // inflateReset keeps the window settings, so the next member is also read as gzip.
      if (!isGzip({reinterpret_cast<const std::byte*>(s.next_in), s.avail_in})) {
        throw CheckpointError(label + ": unexpected bytes after the compressed data");
      }
      inflateReset(&s);
      continue;
    }
    // Z_BUF_ERROR means zlib could make no progress; with all input consumed and no stream end,
    // the data stops early. With input still left, the loop goes round and the refill above feeds
    // the next slice.
    if (status == Z_BUF_ERROR && s.avail_in == 0 && left == 0) {
      throw CheckpointError(label + ": truncated compressed data");
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      throw CheckpointError(label + ": damaged compressed data (" +
                            std::string(s.msg ? s.msg : "inflate failed") + ")");
    }
  }
  // output is destroyed only after map returns, so the descriptor is still open while it is
  // mapped.
  return files::MappedFile::map(output.fd());
}

}  // namespace hushscribe::checkpoints
