/*
 * Indexes the regular files of a tar archive as spans into one mapping, first inflating a gzip
 * archive into a scratch file. open maps the file, swaps in the inflated mapping when the gzip
 * magic is present, and then readMembers walks the 512-byte header blocks once. That walk checks
 * each header's checksum and collects names and data spans into members_. A GNU 'L' or pax 'x'
 * entry only sets a pending name that renames the next entry. find and endingWith search the
 * collected list, whose spans point into file_.
 */
#include "tools/checkpoints/tar_archive.h"

#include <algorithm>
#include <utility>

#include "tools/checkpoints/byte_cursor.h"
#include "tools/checkpoints/checkpoint_error.h"
#include "tools/checkpoints/gzip_inflate.h"

namespace hushscribe::checkpoints {
namespace {

constexpr std::size_t kBlock = 512;

// Reads a NUL-terminated text field; a field filled to its full width has no NUL and runs to the
// end of the field, as with a 100-character name.
std::string field(std::span<const std::byte> header, std::size_t offset, std::size_t size) {
  const auto* begin = reinterpret_cast<const char*>(header.data()) + offset;
  return {begin, std::find(begin, begin + size, '\0')};
}

// An octal number padded with spaces or NULs, or GNU's base-256 form for large sizes.
std::optional<std::uint64_t> number(std::span<const std::byte> header, std::size_t offset,
                                    std::size_t size) {
  // A set high bit in the first byte marks the base-256 form: the remaining bytes form a
  // big-endian number, and the loop gives up before a shift would push bits past 64.
  if ((static_cast<unsigned>(header[offset]) & 0x80) != 0) {
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < size; ++i) {
      if (value >> 56) return std::nullopt;
      value = (value << 8) | static_cast<unsigned>(header[offset + i]);
    }
    return value;
  }
  std::uint64_t value = 0;
  bool digits = false;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(header[offset + i]);
    // Leading spaces and NULs are skipped, and the first one after a digit ends the number, so "
    // 0000644 " reads as 420; an all-blank field gives 0.
    if (c == ' ' || c == '\0') {
      if (digits) break;
      continue;
    }
    // A nonzero value >> 60 means another multiplication by 8 would overflow 64 bits.
    if (c < '0' || c > '7' || (value >> 60)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    digits = true;
  }
  return value;
}

bool checksumMatches(std::span<const std::byte> header) {
  const auto stored = number(header, 148, 8);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The checksum is the sum of all 512 header bytes, with the checksum's own eight bytes counted
    // as spaces.
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned>(header[i]);
  }
  return stored && *stored == sum;
}

bool allZero(std::span<const std::byte> block) {
  return std::all_of(block.begin(), block.end(), [](std::byte b) { return b == std::byte{0}; });
}

std::string withoutDotSlash(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  return name;
}

// The "path" record of a pax extended header ("<length> path=<value>\n" records).
std::optional<std::string> paxPath(std::span<const std::byte> data) {
  const std::string text(reinterpret_cast<const char*>(data.data()), data.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto space = text.find(' ', at);
    if (space == std::string::npos) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = at; i < space; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      length = length * 10 + static_cast<std::size_t>(text[i] - '0');
      // The length stops growing once it exceeds the text, which also keeps it from overflowing.
      if (length > text.size()) return std::nullopt;
    }
    // A record's length counts its own digits, the space and the trailing newline: "16
    // path=a/b.bin\n" is 16 bytes, and the substring from after the space, 12 bytes long, is
    // "path=a/b.bin".
    if (length <= space - at || at + length > text.size()) return std::nullopt;
    const std::string record = text.substr(space + 1, at + length - space - 2);
    if (record.starts_with("path=")) return record.substr(5);
    at += length;
  }
  return std::nullopt;
}

}  // namespace

TarArchive::TarArchive(std::string label, files::MappedFile file)
    : label_(std::move(label)), file_(std::move(file)) {}

TarArchive TarArchive::open(const std::filesystem::path& path,
                            const std::filesystem::path& scratchFolder) {
  auto file = files::MappedFile::open(path);
  const std::string label = path.string();
  // label stays the original path, so errors name the archive rather than the scratch file.
  if (isGzip(file.bytes())) file = inflateGzip(file.bytes(), label, scratchFolder);
  TarArchive archive(label, std::move(file));
  // Members are read here, so a damaged archive throws from open instead of yielding a partial
  // TarArchive.
  archive.readMembers();
  return archive;
}

void TarArchive::readMembers() {
  ByteCursor cursor(file_.bytes(), label_);
  std::optional<std::string> longName;
  bool ended = false;
  while (!cursor.atEnd()) {
    const std::size_t at = cursor.position();
    const auto header = cursor.take(kBlock, "a tar header");
    // One zero block ends the archive; anything after it is not read.
    if (allZero(header)) {
      ended = true;
      break;
    }
    if (!checksumMatches(header)) {
      cursor.fail("damaged tar header at offset " + std::to_string(at) + " (checksum)");
    }
    const auto size = number(header, 124, 12);
    if (!size) cursor.fail("bad member size in the tar header at offset " + std::to_string(at));
    const char type = static_cast<char>(header[156]);
    std::string name = field(header, 0, 100);
    // Only ustar headers carry the 155-byte prefix field, which is joined to the name with a
    // slash.
    if (field(header, 257, 5) == "ustar") {
      const std::string prefix = field(header, 345, 155);
      if (!prefix.empty()) name = std::string(prefix).append("/").append(name);
    }
    const auto data = cursor.take(*size, "member \"" + name + "\"");
    // Data is padded to a whole block, so a 1000-byte member occupies 1000 + 24 bytes; the final
    // member's padding may be cut short by the end of the file.
    const std::size_t padding = (kBlock - *size % kBlock) % kBlock;
    cursor.take(std::min(padding, cursor.remaining()), "member padding");
    // The long name is held and the loop moves on, so it applies to the next header.
    if (type == 'L') {
      longName = field(data, 0, data.size());
      continue;
    }
    if (type == 'x') {
      // A pax header without a path record sets the pending name back to none.
      longName = paxPath(data);
      continue;
    }
    // A pending name replaces the header's name and is cleared, so it renames only one entry.
    if (longName) name = *std::exchange(longName, std::nullopt);
    // Only regular files ('0' or the older NUL type) become members; directories, links and other
    // types are passed over.
    if (type == '0' || type == '\0') members_.push_back({withoutDotSlash(name), data});
  }
  if (!ended) cursor.fail("truncated tar archive (no end-of-archive marker)");
}

const TarArchive::Member* TarArchive::find(const std::string& name) const {
  const Member* found = nullptr;
  for (const auto& member : members_) {
    // An exact name is returned at once. A name that matches only after some directory counts only
    // if it is the single such member: "model.bin" against "a/model.bin" and "b/model.bin" gives
    // nullptr.
    if (member.name == name) return &member;
    if (member.name.ends_with("/" + name)) {
      if (found) return nullptr;
      found = &member;
    }
  }
  return found;
}

std::vector<const TarArchive::Member*> TarArchive::endingWith(const std::string& suffix) const {
  std::vector<const Member*> found;
  for (const auto& member : members_) {
    // Matching uses the last path component only, so a suffix never reaches across a '/' into
    // directory names.
    const auto slash = member.name.rfind('/');
    const std::string fileName =
        slash == std::string::npos ? member.name : member.name.substr(slash + 1);
    if (fileName.ends_with(suffix)) found.push_back(&member);
  }
  return found;
}

}  // namespace hushscribe::checkpoints
