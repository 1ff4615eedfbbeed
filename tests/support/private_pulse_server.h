#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>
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
  // Unloads the speech sink, and with it its monitor, the default input: like unplugging a
  // microphone. Streams recording from it end.
  bool removeSpeechSink() const;
  // Ends the server at once, as a crash would. PULSE_SERVER keeps naming its silent address.
  void crash();
  // Stops the server where it stands: it accepts connections but never answers, until it ends.
  void freeze();
  // The server's announcements while `action` ran, such as "Event 'new' on source-output #0";
  // nothing when they could not be followed.
  std::optional<QStringList> eventsDuring(const std::function<void()>& action) const;

 private:
  bool pactl(const QStringList& arguments, QString* output = nullptr) const;

  QTemporaryDir dir_;
  QProcess server_;
  QString address_;
  QProcessEnvironment environment_;
  QByteArray previousAddress_;
  bool ready_ = false;
  bool frozen_ = false;
};

}  // namespace hushscribe::testing
