/*
 * Checks AppModel's start-up and its settings through the fixture's fakes, reading side effects
 * from the shared journal of fake calls and from the memory preference store. A normal start-up
 * checks trust, configures the HUD and starts hotkey monitoring before create() returns. It leaves
 * the microphone request, the update check and the delayed background preparation to the event
 * loop, while development mode only creates the objects. The other tests check that setters store,
 * emit and apply their effects, and that a model change swaps the transcriber. They also cover a
 * failed login-item change and permission refreshes.
 */
#include <QSignalSpy>

#include "tests/app/app_model_fixture.h"

namespace hushscribe::testing {
namespace {

// The journal must begin with exactly these three calls: a trust check without prompt, the HUD
// with the default bottomLeft position and the stored style, and monitoring under the stored
// binding's label.
TEST_F(AppModelTest, StartUpRunsInOrder) {
  permissions.microphone = MicrophoneAuthorization::notDetermined;
  permissions.grantOnRequest = true;
  store.values["hudStyle"] = "expanded";
  // The stored binding is JSON whose displayLabel, Control + D, is what the monitor and status
  // detail show.
  store.values["hotkeyBinding"] =
      QByteArray(R"({"kind":"keyCombo","keyCode":2,)"
                 R"("modifierFlagsRaw":262144,"displayLabel":"Control + D"})");
  create();
  EXPECT_EQ(journal, (Journal{"trust?", "hud.configure:bottomLeft:expanded",
                              "startMonitoring:Control + D"}));
  EXPECT_EQ(model->status(), AppStatus::idle("Ready for local dictation"));
  EXPECT_EQ(model->statusDetail(),
            "Hold your chosen hotkey to record, then release it to stop. Current hotkey: Control "
            "+ D.");
  // Preparation already counts as under way, before the delayed prepare call reaches the
  // transcriber.
  EXPECT_TRUE(model->isPreparingSelectedModel());

  // The microphone request and the update check are tasks the start-up does not wait for; the
  // background preparation follows a quarter of a second later.
  settle();
  // The microphone request comes before the update check, and both come before any preparation.
  EXPECT_EQ(journal.at(3), "requestMicrophoneAccess");
  EXPECT_EQ(journal.at(4), std::string("latestRevision:") + kParakeetRepositoryId);
  // grantOnRequest turns the notDetermined microphone into an enabled one once it is requested.
  EXPECT_TRUE(model->microphoneEnabled());
  EXPECT_FALSE(journalHas("prepare:parakeet-tdt-v3"));
  waitFor([&] { return journalHas("prepare:parakeet-tdt-v3"); });
}

// Even after 300 ms, longer than the background preparation's delay, the journal stays empty, yet
// the stored model and login item state are read and one transcriber is made for that model.
TEST_F(AppModelTest, DevelopmentModeStopsAfterCreatingObjects) {
  store.values["modelChoice"] = "whisper-base";
  loginItems.enabled = true;
  create(/*developmentMode=*/true);
  QTest::qWait(300);
  // On failure, prints the first unexpected call.
  EXPECT_TRUE(journal.empty()) << journal.front();
  EXPECT_EQ(model->statusDetail(), "Hold Fn while your cursor is in a text field.");
  EXPECT_EQ(model->selectedModel(), ModelChoice::whisperBase);
  EXPECT_TRUE(model->launchAtLogin());
  ASSERT_EQ(transcribers.size(), 1u);
  EXPECT_EQ(transcriber().model, ModelChoice::whisperBase);
}

TEST_F(AppModelTest, SettersStoreEmitAndApplyTheirSideEffects) {
  create(/*developmentMode=*/true);
  QSignalSpy languageSpy(model.get(), &AppModel::selectedLanguageModeChanged);
  model->setSelectedLanguageMode(LanguageMode::lookup("fr"));
  EXPECT_EQ(store.values["languageMode"], "fr");
  // Choosing the same language again notifies and writes again (here over a store emptied since).
  store.values.remove("languageMode");
  model->setSelectedLanguageMode(LanguageMode::lookup("fr"));
  EXPECT_EQ(languageSpy.count(), 2);
  EXPECT_EQ(store.values["languageMode"], "fr");

  model->setAddTrailingSpace(false);
  EXPECT_EQ(store.values["addTrailingSpace"], false);
  model->setKeepTemporaryAudio(true);
  EXPECT_EQ(store.values["keepTemporaryAudio"], true);
  // Temporary audio is deleted only when keeping it is switched off.
  EXPECT_FALSE(journalHas("deleteAll"));
  model->setKeepTemporaryAudio(false);
  EXPECT_TRUE(journalHas("deleteAll"));

  model->setTriggerMode(TriggerMode::pressToToggle);
  EXPECT_EQ(store.values["triggerMode"], "pressToToggle");
  EXPECT_EQ(model->statusDetail(),
            "Press your chosen hotkey once to start, then press it again to stop. Current hotkey: "
            "Fn.");

  // Each HUD setter reconfigures with both current values, so the style change still uses the
  // default bottomLeft.
  journal.clear();
  model->setHudStyle(HUDStyle::waveform);
  model->setHudPosition(HUDPosition::topRight);
  EXPECT_EQ(store.values["hudStyle"], "waveform");
  EXPECT_EQ(store.values["hudPosition"], "topRight");
  EXPECT_EQ(journal,
            (Journal{"hud.configure:bottomLeft:waveform", "hud.configure:topRight:waveform"}));

  // The stored JSON must read back to an equal binding.
  const HotkeyBinding combo{HotkeyBinding::Kind::keyCombo, 3, modifier::command, "Command + F"};
  model->setSelectedHotkey(combo);
  const QByteArray stored = store.values["hotkeyBinding"].toByteArray();
  EXPECT_EQ(HotkeyBinding::fromJson(stored.toStdString()), combo);
}

// The new transcriber is made at once and readiness is signalled once, while preparation stays
// flagged until the background prepare answers.
TEST_F(AppModelTest, ModelChangeReplacesTheTranscriberAndPreparesInBackground) {
  create(/*developmentMode=*/true);
  QSignalSpy readySpy(model.get(), &AppModel::isSelectedModelReadyChanged);
  model->setSelectedModel(ModelChoice::whisperSmall);
  EXPECT_EQ(store.values["modelChoice"], "whisper-small");
  ASSERT_EQ(transcribers.size(), 2u);
  EXPECT_EQ(transcriber().model, ModelChoice::whisperSmall);
  EXPECT_TRUE(model->isPreparingSelectedModel());
  EXPECT_EQ(readySpy.count(), 1);

  waitFor([&] { return !transcriber().prepares.empty(); });
  transcriber().prepares.front()(Outcome<>{});
  settle();
  EXPECT_TRUE(model->isSelectedModelReady());
  EXPECT_FALSE(model->isPreparingSelectedModel());
}

TEST_F(AppModelTest, LaunchAtLoginFailureKeepsTheUsersChoice) {
  create(/*developmentMode=*/true);
  model->setLaunchAtLogin(true);
  EXPECT_TRUE(loginItems.enabled);
  // From here the login item service refuses changes, so it stays enabled while the model reports
  // the user's false.
  loginItems.fail = true;
  model->setLaunchAtLogin(false);
  EXPECT_FALSE(model->launchAtLogin());
  EXPECT_TRUE(loginItems.enabled);
}

// Each refresh emits both signals; true asks for trust with a prompt and false without.
TEST_F(AppModelTest, PermissionRefreshAssignsBothFlagsEveryTime) {
  create(/*developmentMode=*/true);
  QSignalSpy accessibilitySpy(model.get(), &AppModel::accessibilityEnabledChanged);
  QSignalSpy microphoneSpy(model.get(), &AppModel::microphoneEnabledChanged);
  model->refreshPermissions(true);
  model->refreshPermissions(false);
  EXPECT_EQ(accessibilitySpy.count(), 2);
  EXPECT_EQ(microphoneSpy.count(), 2);
  EXPECT_EQ(journal, (Journal{"trust?prompt", "trust?"}));
}

}  // namespace
}  // namespace hushscribe::testing
