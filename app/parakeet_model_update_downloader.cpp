#include "app/parakeet_model_update_downloader.h"

#include "engines/parakeet/asr_models.h"

namespace hushscribe {

void ParakeetModelUpdateDownloader::downloadParakeetModels(std::function<void(Outcome<>)> done) {
  worker_.post([done = std::move(done)](std::stop_token) {
    using tidewell::AsrModels;
    using tidewell::AsrModelVersion;
    done(Outcome<>::capture([] {
      AsrModels::download(AsrModels::defaultCacheDirectory(AsrModelVersion::v3), true,
                          AsrModelVersion::v3);
    }));
  });
}

}  // namespace hushscribe
