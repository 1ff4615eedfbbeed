/*
 * Indexes a zip archive held in memory through its central directory. The end-of-directory record
 * is found by scanning back from the end; when any of its fields holds its saturated value, the
 * zip64 locator and record are followed instead. Each directory entry then takes its real sizes
 * and offset from its zip64 extra field, and its local header must name the same file. A span over
 * the stored bytes that follow the header is kept, so every member points into the caller's
 * buffer, which must outlive the ZipArchive. One cursor over the whole archive is moved with seek
 * for these records, while a second walks only the directory.
 */
#include "tools/checkpoints/zip_archive.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "tools/checkpoints/byte_cursor.h"
#include "tools/checkpoints/checkpoint_error.h"

namespace hushscribe::checkpoints {
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
// The fixed part of the end-of-directory record; its comment follows it.
constexpr std::size_t kEndRecordSize = 22;
// The saturated 32-bit value, which signals that the real value is in the zip64 fields.
constexpr std::uint32_t kAbsent32 = 0xffffffff;

struct Directory {
  std::uint64_t entries;
  std::uint64_t size;
  std::uint64_t offset;
};

// The end-of-directory record lies in the last 64 KiB + 22 bytes (its comment is at most 64 KiB).
std::size_t findEndRecord(std::span<const std::byte> archive, const ByteCursor& cursor) {
  if (archive.size() < kEndRecordSize) cursor.fail("truncated zip archive (no directory)");
  const std::size_t lowest =
      archive.size() > kEndRecordSize + 0xffff ? archive.size() - kEndRecordSize - 0xffff : 0;
  // Scans downward from the last offset where a whole 22-byte record fits, so the match nearest
  // the end wins; a 100-byte archive tries offsets 78 down to 0.
  for (std::size_t at = archive.size() - kEndRecordSize + 1; at-- > lowest;) {
    if (readLittleEndian(archive.subspan(at, 4), 4) == kEndOfDirectory) return at;
  }
  cursor.fail("not a zip archive, or a truncated one (no end-of-directory record)");
}

Directory readDirectoryRecord(std::span<const std::byte> archive, ByteCursor& cursor) {
  const std::size_t end = findEndRecord(archive, cursor);
  // Skips the signature, the two disk numbers and the entries-on-this-disk count (4+2+2+2 bytes)
  // to reach the total entry count.
  cursor.seek(end + 10, "the end-of-directory record");
  Directory directory{cursor.u16("entry count"), 0, 0};
  directory.size = cursor.u32("directory size");
  directory.offset = cursor.u32("directory offset");
  // Any one field at its saturated value (0xffff for the 16-bit count) sends the reader to the
  // zip64 record for all three.
  const bool zip64 =
      directory.entries == 0xffff || directory.size == kAbsent32 || directory.offset == kAbsent32;
  if (!zip64) return directory;
  if (end < 20) cursor.fail("zip64 locator missing");
  // The zip64 locator is a 20-byte record that sits directly before the end-of-directory record.
  cursor.seek(end - 20, "the zip64 locator");
  if (cursor.u32("zip64 locator") != kZip64Locator) cursor.fail("zip64 locator missing");
  cursor.u32("zip64 disk");
  const auto record = cursor.u64("zip64 record offset");
  cursor.seek(record, "the zip64 end-of-directory record");
  if (cursor.u32("zip64 record") != kZip64EndOfDirectory) {
    cursor.fail("damaged zip64 end-of-directory record");
  }
  // Skips the record size, the two versions and the two disk numbers (8+2+2+4+4 bytes) to reach
  // the entry counts.
  cursor.take(20, "zip64 record fields");
  cursor.u64("entries on this disk");
  directory.entries = cursor.u64("entry count");
  directory.size = cursor.u64("directory size");
  directory.offset = cursor.u64("directory offset");
  return directory;
}

// The zip64 extra field holds, in order, those of the three values that are 0xffffffff.
void applyZip64Extra(std::span<const std::byte> extra, std::uint64_t& uncompressed,
                     std::uint64_t& compressed, std::uint64_t& localOffset,
                     const std::string& label) {
  ByteCursor fields(extra, label);
  // Fewer than 4 bytes cannot hold an id and a size, so such a tail is ignored; fields whose id is
  // not 1 (zip64) are stepped over by the take.
  while (fields.remaining() >= 4) {
    const auto id = fields.u16("extra field id");
    const auto size = fields.u16("extra field size");
    ByteCursor body(fields.take(size, "extra field"), label);
    if (id != 1) continue;
    // The order is fixed; only the saturated values are present, so when only the offset is
    // saturated the body holds a single u64, the offset.
    for (auto* value : {&uncompressed, &compressed, &localOffset}) {
      if (*value == kAbsent32) *value = body.u64("zip64 extra field");
    }
  }
}

}  // namespace

ZipArchive::ZipArchive(std::span<const std::byte> archive, std::string label)
    : label_(std::move(label)) {
  ByteCursor cursor(archive, label_);
  const Directory directory = readDirectoryRecord(archive, cursor);
  // The offset is checked first, so the size can be compared with archive.size() - offset without
  // any sum that might overflow.
  if (directory.offset > archive.size() || directory.size > archive.size() - directory.offset) {
    cursor.fail("the zip directory lies outside the archive (truncated?)");
  }
  // Each entry takes at least 46 bytes: a count larger than the directory allows is damage.
  if (directory.entries > directory.size / 46) cursor.fail("damaged zip directory (entry count)");
  // This cursor covers only the directory, so an entry that runs past the directory fails instead
  // of reading member data.
  ByteCursor entries(archive.subspan(directory.offset, directory.size), label_);
  for (std::uint64_t i = 0; i < directory.entries; ++i) {
    if (entries.u32("directory entry") != kDirectoryEntry) {
      entries.fail("damaged zip directory entry " + std::to_string(i));
    }
    // Version made by, version needed and flags, 2 bytes each.
    entries.take(6, "entry versions and flags");
    const auto method = entries.u16("compression method");
    // Time, date and CRC-32; the checksum is not verified.
    entries.take(8, "entry time and checksum");
    std::uint64_t compressed = entries.u32("compressed size");
    std::uint64_t uncompressed = entries.u32("size");
    const auto nameLength = entries.u16("name length");
    const auto extraLength = entries.u16("extra length");
    const auto commentLength = entries.u16("comment length");
    // Starting disk, internal attributes and external attributes (2+2+4 bytes).
    entries.take(8, "entry attributes");
    std::uint64_t localOffset = entries.u32("local header offset");
    std::string name = entries.text(nameLength, "entry name");
    applyZip64Extra(entries.take(extraLength, "entry extra"), uncompressed, compressed, localOffset,
                    label_ + ": member \"" + name + "\"");
    entries.take(commentLength, "entry comment");
    const std::string member = "member \"" + name + "\"";
    // Only method 0 (stored) is accepted, because members are used in place without inflating.
    if (method != 0) {
      cursor.fail(member + " is compressed (method " + std::to_string(method) +
                  "); only stored members are supported");
    }
    if (compressed != uncompressed) cursor.fail(member + " has inconsistent sizes");
    // The local offset is absolute, so from here on the cursor over the whole archive is used.
    cursor.seek(localOffset, member + "'s local header");
    if (cursor.u32(member + "'s local header") != kLocalHeader) {
      cursor.fail(member + ": no local header at offset " + std::to_string(localOffset));
    }
    // Skips versions, flags, method, time, date, CRC and both sizes; the sizes come from the
    // directory entry, not the local header.
    cursor.take(22, member + "'s local header");
    const auto localNameLength = cursor.u16(member + "'s local header");
    const auto localExtraLength = cursor.u16(member + "'s local header");
    if (cursor.text(localNameLength, member + "'s local name") != name) {
      cursor.fail(member + ": the local header names another file");
    }
    cursor.take(localExtraLength, member + "'s local extra field");
    // remaining() is measured after the local name and extra field, so the data must end inside
    // the archive.
    if (uncompressed > cursor.remaining()) {
      cursor.fail(member + " lies outside the archive (offset " +
                  std::to_string(cursor.position()) + ", " + std::to_string(uncompressed) +
                  " bytes, archive " + std::to_string(archive.size()) + " bytes)");
    }
    // Duplicate names are both kept, and find returns the first.
    members_.push_back({std::move(name), archive.subspan(cursor.position(), uncompressed)});
  }
}

// A linear search in directory order; the first member with that name wins.
const ZipArchive::Member* ZipArchive::find(const std::string& name) const {
  const auto found = std::find_if(members_.begin(), members_.end(),
                                  [&](const Member& member) { return member.name == name; });
  return found == members_.end() ? nullptr : &*found;
}

}  // namespace hushscribe::checkpoints
