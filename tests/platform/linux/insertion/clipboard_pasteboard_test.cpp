#include "platform/linux/clipboard_pasteboard.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/xtest_synthetic_keyboard.h"
#include "tests/platform/linux/insertion/text_field_window.h"
#include "tests/support/wait_until.h"

namespace hushscribe {
namespace {

using testing::runToCompletion;
using testing::TextFieldWindow;
using testing::Toolkit;
using testing::waitUntil;

const QString kClipboardTool = HUSHSCRIBE_INSERTION_WINDOWS "/gtk_clipboard.py";

// What another application copied: a rich text with its plain forms, a file list as file managers
// offer it, and a picture. The picture's
// bytes are not a valid image on purpose, with zero bytes and bytes that are not UTF-8: they
// must come back as they were, not re-encoded.
const std::map<std::string, std::string> kOtherApplicationsCopy = {
    {"UTF8_STRING", "Grüße, 東京"},
    {"text/plain", "Grüße, 東京"},
    {"text/uri-list", "file:///tmp/a%20b.txt\r\n"},
    {"x-special/gnome-copied-files", "copy\nfile:///tmp/a%20b.txt"},
    {"text/html", "<p><b>Grüße</b>, 東京</p>"},
    {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18)},
};

// The types and bytes another application reads from the clipboard now.
std::map<std::string, std::string> clipboardSeenByAnotherApplication() {
  std::map<std::string, std::string> seen;
  const auto types = runToCompletion("/usr/bin/python3", {kClipboardTool, "types"});
  if (!types) return seen;
  for (const QByteArray& type : types->split('\n')) {
    if (!kOtherApplicationsCopy.contains(type.toStdString())) continue;
    if (const auto bytes = runToCompletion("/usr/bin/python3", {kClipboardTool, "read", type})) {
      seen[type.toStdString()] = bytes->toStdString();
    }
  }
  return seen;
}

// The types the clipboard offers now that are not in `expected`, leaving out the clipboard's
// own and the other names of plain text and links a text is offered under.
std::vector<std::string> typesOfferedBesides(const std::map<std::string, std::string>& expected) {
  static const std::set<std::string> kAlwaysOffered = {"TARGETS",
                                                       "MULTIPLE",
                                                       "TIMESTAMP",
                                                       "SAVE_TARGETS",
                                                       "STRING",
                                                       "TEXT",
                                                       "text/plain;charset=utf-8",
                                                       "text/x-moz-url"};
  std::vector<std::string> others;
  const auto types = runToCompletion("/usr/bin/python3", {kClipboardTool, "types"});
  for (const QByteArray& type : types.value_or("").split('\n')) {
    const std::string name = type.toStdString();
    if (!name.empty() && !expected.contains(name) && !kAlwaysOffered.contains(name)) {
      others.push_back(name);
    }
  }
  return others;
}

// A GTK application that owns the clipboard with `copy` until it goes.
class OtherClipboardOwner {
 public:
  explicit OtherClipboardOwner(const std::map<std::string, std::string>& copy) {
    QStringList arguments = {kClipboardTool, "own"};
    for (const auto& [type, bytes] : copy) {
      const QString path = folder_.filePath(QString::fromStdString(type).replace('/', '_'));
      QFile file(path);
      if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::fromStdString(bytes));
      arguments << QString::fromStdString(type) + "=" + path;
    }
    process_.start("/usr/bin/python3", arguments);
  }
  ~OtherClipboardOwner() {
    process_.closeWriteChannel();
    process_.waitForFinished();
  }
  bool owns() {
    return waitUntil([&] { return process_.canReadLine(); }) && process_.readLine() == "ready\n";
  }

 private:
  QTemporaryDir folder_;
  QProcess process_;
};

class ClipboardPasteboardTest : public ::testing::TestWithParam<Toolkit> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the X server of scripts/test";
  }
  ClipboardPasteboard pasteboard;
};

// Pastes a dictation into a window of `toolkit` through `pasteboard`, as the paste route does.
void pasteDictation(ClipboardPasteboard& pasteboard, Toolkit toolkit) {
  TextFieldWindow window(toolkit,
                         "Hushscribe pasting into " + QString(testing::toolkitName(toolkit)));
  ASSERT_TRUE(window.shown());
  ASSERT_TRUE(window.focus());
  pasteboard.setString("dictated — 🎙️");
  XTestSyntheticKeyboard keyboard;
  ASSERT_TRUE(keyboard.postPasteShortcut(window.pid()));
  EXPECT_TRUE(waitUntil([&] { return window.text() == "dictated — 🎙️"; }));
}

TEST_P(ClipboardPasteboardTest, APasteLeavesEveryTypeOfTheOtherApplicationsCopyAsItWas) {
  OtherClipboardOwner owner(kOtherApplicationsCopy);
  ASSERT_TRUE(owner.owns());
  const auto snapshot = pasteboard.items();

  ASSERT_NO_FATAL_FAILURE(pasteDictation(pasteboard, GetParam()));

  pasteboard.writeItems(snapshot);
  EXPECT_EQ(clipboardSeenByAnotherApplication(), kOtherApplicationsCopy);
  EXPECT_EQ(typesOfferedBesides(kOtherApplicationsCopy), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Toolkits, ClipboardPasteboardTest,
                         ::testing::Values(Toolkit::gtk3, Toolkit::qt6),
                         [](const auto& info) { return testing::toolkitName(info.param); });

// A copied picture larger than one request to the X server can carry: both its owner and we
// hand it over in pieces. Its bytes follow no pattern a shortened copy could still match.
std::string largePicture() {
  constexpr std::size_t kSize = std::size_t(40) << 20;
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes.reserve(kSize);
  std::uint32_t state = 2463534242u;
  while (bytes.size() < kSize) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes.push_back(char(state));
  }
  return bytes;
}

TEST(ClipboardPasteboardLargeTest, ALargePictureIsPutBackWholeAfterAPaste) {
  const std::map<std::string, std::string> copy = {{"image/png", largePicture()},
                                                   {"text/plain", "a picture"}};
  OtherClipboardOwner owner(copy);
  ASSERT_TRUE(owner.owns());
  ClipboardPasteboard pasteboard;
  const auto snapshot = pasteboard.items();

  ASSERT_NO_FATAL_FAILURE(pasteDictation(pasteboard, Toolkit::gtk3));

  pasteboard.writeItems(snapshot);
  const auto picture = runToCompletion("/usr/bin/python3", {kClipboardTool, "read", "image/png"});
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->size(), qsizetype(copy.at("image/png").size()));
  EXPECT_TRUE(picture->toStdString() == copy.at("image/png")) << "the same bytes";
  EXPECT_EQ(runToCompletion("/usr/bin/python3", {kClipboardTool, "read", "text/plain"}),
            QByteArray("a picture"));
}

TEST(ClipboardPasteboardLargeTest, ATypeBeyondTheSnapshotLimitIsLeftOutWhole) {
  const std::map<std::string, std::string> copy = {{"image/png", largePicture()},
                                                   {"text/plain", "a picture"}};
  OtherClipboardOwner owner(copy);
  ASSERT_TRUE(owner.owns());
  ClipboardPasteboard pasteboard(std::size_t(16) << 20);

  const auto snapshot = pasteboard.items();

  ASSERT_EQ(snapshot.size(), 1u);
  std::map<std::string, std::string> kept;
  for (const auto& [type, bytes] : snapshot.front()) kept[type] = bytes;
  EXPECT_FALSE(kept.contains("image/png"));
  EXPECT_EQ(kept.at("text/plain"), "a picture");
}

TEST(ClipboardPasteboardEmptyTest, AnEmptyClipboardIsPutBackEmpty) {
  ClipboardPasteboard pasteboard;
  pasteboard.clearContents();
  const auto snapshot = pasteboard.items();
  EXPECT_TRUE(snapshot.empty());

  pasteboard.setString("dictated");
  ASSERT_EQ(clipboardSeenByAnotherApplication(),
            (std::map<std::string, std::string>{{"UTF8_STRING", "dictated"},
                                                {"text/plain", "dictated"}}));
  pasteboard.writeItems(snapshot);
  EXPECT_EQ(runToCompletion("/usr/bin/python3", {kClipboardTool, "types"}), QByteArray());
}

}  // namespace
}  // namespace hushscribe
