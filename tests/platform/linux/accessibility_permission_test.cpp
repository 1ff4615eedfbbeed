// Accessibility trust against the real accessibility bus launcher on a private session bus.
#include <gtest/gtest.h>

#include "platform/linux/linux_permissions.h"
#include "tests/support/private_session_bus.h"

namespace hushscribe {
namespace {

TEST(AccessibilityPermission, TrustedOnceTheBusIsEnabledAndPromptingEnablesIt) {
  testing::PrivateSessionBus bus;
  ASSERT_TRUE(bus.isRunning());
  LinuxPermissions permissions;

  EXPECT_FALSE(permissions.isAccessibilityTrusted(false)) << "a fresh desktop has it switched off";
  EXPECT_FALSE(permissions.isAccessibilityTrusted(false))
      << "asking without a prompt changes nothing";
  EXPECT_FALSE(permissions.isAccessibilityTrusted(true))
      << "the prompt answers with the state before it";
  EXPECT_TRUE(permissions.isAccessibilityTrusted(false));
}

}  // namespace
}  // namespace hushscribe
