#include "platform/linux/accessibility/atspi_text_attributes.h"

#include <cstdint>

#include "platform/linux/accessibility/atspi_call.h"
#include "platform/linux/accessibility/text_offsets.h"

namespace hushscribe {
namespace {

ObjectRef<AtspiText> textOf(AtspiAccessible* accessible) {
  return ObjectRef<AtspiText>(atspi_accessible_get_text_iface(accessible));
}

// The element's text, and the offsets it is counted in. AT-SPI counts Unicode scalars, but some
// toolkits (Qt 6 among them) count UTF-16 units, which shows in a character count that is the
// text's length in UTF-16 units rather than in scalars.
struct TextContents {
  std::string utf8;
  bool countsUtf16Units = false;

  std::int64_t utf16From(std::int64_t offset) const {
    return countsUtf16Units ? offset : utf16OffsetFromScalars(utf8, offset);
  }
  std::int64_t offsetFrom(std::int64_t utf16) const {
    return countsUtf16Units ? utf16 : scalarOffsetFromUtf16(utf8, utf16);
  }
};

std::optional<TextContents> fullText(AtspiText* text) {
  AtspiCallError error;
  const gint count = atspi_text_get_character_count(text, error.slot());
  if (error.failed()) return std::nullopt;
  gchar* contents = atspi_text_get_text(text, 0, count, error.slot());
  if (error.failed() || contents == nullptr) return std::nullopt;
  TextContents found{contents};
  g_free(contents);
  constexpr std::int64_t kWhole = INT64_MAX;
  found.countsUtf16Units = count == utf16OffsetFromScalars(found.utf8, kWhole) &&
                           count != scalarOffsetFromUtf16(found.utf8, kWhole);
  return found;
}

}  // namespace

std::optional<std::string> readTextValue(AtspiAccessible* accessible) {
  const ObjectRef<AtspiText> text = textOf(accessible);
  if (!text) return std::nullopt;
  std::optional<TextContents> contents = fullText(text.get());
  if (!contents) return std::nullopt;
  return std::move(contents->utf8);
}

bool writeTextValue(AtspiAccessible* accessible, const std::string& value) {
  const ObjectRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
  if (!editable) return false;
  AtspiCallError error;
  const gboolean accepted =
      atspi_editable_text_set_text_contents(editable.get(), value.c_str(), error.slot());
  return !error.failed() && accepted;
}

std::optional<AXRange> readSelectedRange(AtspiAccessible* accessible) {
  const ObjectRef<AtspiText> text = textOf(accessible);
  if (!text) return std::nullopt;
  const std::optional<TextContents> contents = fullText(text.get());
  if (!contents) return std::nullopt;

  AtspiCallError error;
  const gint selections = atspi_text_get_n_selections(text.get(), error.slot());
  if (error.failed()) return std::nullopt;
  gint start = 0;
  gint end = 0;
  if (selections > 0) {
    AtspiRange* selection = atspi_text_get_selection(text.get(), 0, error.slot());
    if (error.failed() || selection == nullptr) return std::nullopt;
    start = selection->start_offset;
    end = selection->end_offset;
    g_free(selection);
  } else {
    start = end = atspi_text_get_caret_offset(text.get(), error.slot());
    if (error.failed()) return std::nullopt;
  }
  const std::int64_t location = contents->utf16From(start);
  return AXRange{location, contents->utf16From(end) - location};
}

bool writeSelectedRange(AtspiAccessible* accessible, const AXRange& range) {
  const ObjectRef<AtspiText> text = textOf(accessible);
  if (!text || range.location < 0 || range.length < 0) return false;
  const std::optional<TextContents> contents = fullText(text.get());
  if (!contents) return false;
  const auto start = static_cast<gint>(contents->offsetFrom(range.location));
  const auto end = static_cast<gint>(contents->offsetFrom(range.location + range.length));

  AtspiCallError error;
  gboolean accepted = false;
  if (start == end) {
    accepted = atspi_text_set_caret_offset(text.get(), start, error.slot());
  } else if (atspi_text_get_n_selections(text.get(), error.slot()) > 0) {
    accepted = atspi_text_set_selection(text.get(), 0, start, end, error.slot());
  } else if (!error.failed()) {
    accepted = atspi_text_add_selection(text.get(), start, end, error.slot());
  }
  return !error.failed() && accepted;
}

}  // namespace hushscribe
