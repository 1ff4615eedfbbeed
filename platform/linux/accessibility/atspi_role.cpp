#include "platform/linux/accessibility/atspi_role.h"

namespace hushscribe {
namespace {

bool has(const AtspiStateSet* states, AtspiStateType state) {
  return atspi_state_set_contains(const_cast<AtspiStateSet*>(states), state);
}

std::string otherRoleName(AtspiRole role) {
  gchar* name = atspi_role_get_name(role);
  std::string described = std::string("AT-SPI:") + (name != nullptr ? name : "unknown");
  g_free(name);
  return described;
}

}  // namespace

std::string axRoleName(AtspiRole role, const AtspiStateSet* states, bool searchAttribute) {
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
      return searchAttribute ? "AXSearchField" : "AXTextField";
    case ATSPI_ROLE_TEXT:
      // Toolkits give one-line entries this role too, told apart from text views by the absence
      // of MULTI_LINE.
      if (has(states, ATSPI_STATE_MULTI_LINE)) return "AXTextArea";
      return searchAttribute ? "AXSearchField" : "AXTextField";
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_DOCUMENT_TEXT:
      if (has(states, ATSPI_STATE_MULTI_LINE)) return "AXTextArea";
      return otherRoleName(role);
    case ATSPI_ROLE_COMBO_BOX:
      return "AXComboBox";
    default:
      return otherRoleName(role);
  }
}

}  // namespace hushscribe
