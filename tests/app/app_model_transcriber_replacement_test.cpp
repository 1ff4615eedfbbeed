// A transcription that is already running keeps the transcriber it started with, whatever
// replaces that transcriber meanwhile. The model alone owns its transcribers here, as in the
// program: nothing in the test keeps a replaced one alive.
#include "engines/parakeet/parakeet_engine_worker.h"
#include "tests/app/app_model_fixture.h"
#include "tests/support/first_load_gate.h"
#include "tests/support/tone_model_hub.h"
#include "transcription/parakeet_transcriber.h"

namespace hushscribe::testing {
namespace {

struct Replacement {
  const char* name;
  void (*replace)(AppModel& model, FakeUpdateDownloader& downloader);
};

void PrintTo(const Replacement& replacement, std::ostream* out) { *out << replacement.name; }

const Replacement kReplacements[] = {
    {"ChoosingAnotherModel",
     [](AppModel& model, FakeUpdateDownloader&) {
       model.setSelectedModel(ModelChoice::whisperBase);
     }},
    {"AFinishedModelUpdate",
     [](AppModel& model, FakeUpdateDownloader& downloader) {
       model.downloadModelUpdate();
       downloader.pending.front()(Outcome<>{});
       downloader.pending.clear();
     }},
};

class TranscriberReplacementTest : public AppModelTest,
                                   public ::testing::WithParamInterface<Replacement> {};

TEST_P(TranscriberReplacementTest, TheRunningDictationKeepsItsTranscriber) {
  std::vector<std::weak_ptr<FakeTranscriber>> made;
  auto parts = takeParts(/*developmentMode=*/true);
  parts.makeTranscriber = [&](ModelChoice choice) {
    auto transcriber = std::make_shared<FakeTranscriber>(choice, journal);
    made.push_back(transcriber);
    return transcriber;
  };
  model = std::make_unique<AppModel>(std::move(parts));
  model->handleHotkeyPress();
  model->handleHotkeyRelease();
  waitFor([&] {
    const auto first = made.front().lock();
    return first && !first->transcriptions.empty();
  });

  GetParam().replace(*model, downloader);
  settle();
  ASSERT_EQ(made.size(), 2u);
  Transcriber::TranscribeDone done;
  if (const auto first = made.front().lock()) {
    done = std::move(first->transcriptions.front());
    first->transcriptions.clear();
  }
  ASSERT_TRUE(done) << "the replaced transcriber went with the transcription it was running";
  done(Transcript{"hello again", "en"});
  settle();

  EXPECT_EQ(statusText(), "Inserted (English)");
  EXPECT_EQ(model->lastTranscript(), "hello again");
  EXPECT_TRUE(journalHas("typing:field:hello again "));
  EXPECT_TRUE(journalHas("delete:/tmp/recording-1.wav"));
  EXPECT_FALSE(model->isSelectedModelReady()) << "the text came from the replaced transcriber";
  EXPECT_TRUE(made.front().expired()) << "let go once its transcription was done";
}

INSTANTIATE_TEST_SUITE_P(Replacements, TranscriberReplacementTest,
                         ::testing::ValuesIn(kReplacements),
                         [](const auto& info) { return std::string(info.param.name); });

// The same with the real Parakeet adapter over the tone models, whose first load is held until
// the model has been switched. Destroying that adapter used to stop its running call.
TEST_F(AppModelTest, ModelSwitchDuringAParakeetTranscriptionKeepsItsTranscript) {
  ToneModelHub hub;
  tools::writeToneModelSet(hub.cacheFolder());
  recorder.folder = hub.cache.path();
  const auto recording = hub.cache.path() / "recording-1.wav";
  tools::writeWave(recording, tools::toneSpeech(tools::pangramPieces(), 16000), 16000);
  inserter.nextTarget = "";  // no text field: the transcript is saved

  FirstLoadGate gate;
  const auto engine =
      std::make_shared<parakeet::ParakeetEngineWorker>(hub.storeOptions(gate.wrap()));
  auto parts = takeParts(/*developmentMode=*/true);
  parts.makeTranscriber = [&](ModelChoice choice) -> std::shared_ptr<Transcriber> {
    if (choice == ModelChoice::parakeet) return std::make_shared<ParakeetTranscriber>(engine);
    return std::make_shared<FakeTranscriber>(choice, journal);
  };
  model = std::make_unique<AppModel>(std::move(parts));

  model->handleHotkeyPress();
  model->handleHotkeyRelease();
  waitFor([&] { return gate.isReached(); });
  model->setSelectedModel(ModelChoice::whisperBase);
  gate.open();
  waitFor([&] { return statusCase() != AppStatus::Case::working; });

  EXPECT_EQ(statusText(), "Transcript saved");
  EXPECT_EQ(model->lastTranscript(), tools::kPangram);
  EXPECT_TRUE(journalHas("delete:" + recording.string()));
  EXPECT_FALSE(model->isSelectedModelReady());
}

}  // namespace
}  // namespace hushscribe::testing
