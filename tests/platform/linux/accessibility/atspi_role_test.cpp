// Which AT-SPI roles and states count as the inserter's four text-input roles.
#include "platform/linux/accessibility/atspi_role.h"

#include <gtest/gtest.h>

#include <vector>

namespace hushscribe {
namespace {

struct RoleCase {
  // The role, the states put in its state set, and whether a search attribute is present; expected
  // is axRoleName's answer.
  AtspiRole role;
  std::vector<AtspiStateType> states;
  bool searchAttribute;
  const char* expected;
};

TEST(AtspiRole, TextInputsMapToTheFourRolesAndEverythingElseToNone) {
  // Entry, password and spin-button roles are AXTextField, and so is plain text unless it is
  // multi-line, which makes it AXTextArea. A search attribute turns single-line fields into
  // AXSearchField but leaves multi-line ones AXTextArea. Paragraph and document text count only
  // when multi-line; any other role becomes "AT-SPI:" plus its AT-SPI name.
  const RoleCase cases[] = {
      {ATSPI_ROLE_ENTRY, {}, false, "AXTextField"},
      {ATSPI_ROLE_PASSWORD_TEXT, {}, false, "AXTextField"},
      {ATSPI_ROLE_SPIN_BUTTON, {}, false, "AXTextField"},
      {ATSPI_ROLE_TEXT, {ATSPI_STATE_SINGLE_LINE}, false, "AXTextField"},
      {ATSPI_ROLE_TEXT, {}, false, "AXTextField"},
      {ATSPI_ROLE_TEXT, {ATSPI_STATE_MULTI_LINE}, false, "AXTextArea"},
      {ATSPI_ROLE_PARAGRAPH, {ATSPI_STATE_MULTI_LINE}, false, "AXTextArea"},
      {ATSPI_ROLE_DOCUMENT_TEXT, {ATSPI_STATE_MULTI_LINE}, false, "AXTextArea"},
      {ATSPI_ROLE_ENTRY, {}, true, "AXSearchField"},
      {ATSPI_ROLE_TEXT, {ATSPI_STATE_SINGLE_LINE}, true, "AXSearchField"},
      {ATSPI_ROLE_TEXT, {ATSPI_STATE_MULTI_LINE}, true, "AXTextArea"},
      {ATSPI_ROLE_COMBO_BOX, {}, false, "AXComboBox"},
      {ATSPI_ROLE_PARAGRAPH, {}, false, "AT-SPI:paragraph"},
      {ATSPI_ROLE_PUSH_BUTTON, {ATSPI_STATE_FOCUSED}, false, "AT-SPI:push button"},
      {ATSPI_ROLE_FRAME, {}, false, "AT-SPI:frame"},
  };
  for (const RoleCase& c : cases) {
    // The states go through a GArray into a fresh AtspiStateSet, and both are released after each
    // case.
    GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    for (AtspiStateType state : c.states) g_array_append_val(states, state);
    AtspiStateSet* set = atspi_state_set_new(states);
    EXPECT_EQ(axRoleName(c.role, set, c.searchAttribute), c.expected)
        << "role " << c.role << " search " << c.searchAttribute;
    g_object_unref(set);
    g_array_free(states, TRUE);
  }
}

}  // namespace
}  // namespace hushscribe
