#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

namespace hushscribe::testing {

// A PulseAudio server of the test's own, reachable through PULSE_SERVER while it lives. With a
// null sink its monitor is the default input, so whatever is played to the sink is "spoken".
class PrivatePulseServer {
 public:
  enum class Input { speechSink, none };

  explicit PrivatePulseServer(Input input);
  ~PrivatePulseServer();
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  bool isRunning() const { return ready_; }
  // Plays a sound file into the speech sink and returns when it has been played.
  bool play(const std::string& file) const;

 private:
  QTemporaryDir dir_;
  QProcess server_;
  QString address_;
  QByteArray previousAddress_;
  bool ready_ = false;
};

}  // namespace hushscribe::testing
