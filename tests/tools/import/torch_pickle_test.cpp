// The tensor pickle reader on hand-written pickles that PyTorch never writes but a damaged or
// hostile checkpoint may hold.
#include "tools/checkpoints/torch_pickle.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "tools/checkpoints/checkpoint_error.h"

namespace hushscribe::checkpoints {
namespace {

// Containers put inside themselves through the memo (found by the fuzzer): refused by name, and
// under the leak checker, freed with everything else.
TEST(TorchPickleTest, AContainerHoldingItselfIsRefusedAndFreed) {
  struct Case {
    const char* what;
    std::string pickle;
  };
  using namespace std::string_literals;
  // PROTO 2, EMPTY_DICT, BINPUT 0, BINUNICODE "w", then the value, SETITEM, STOP.
  for (const Case& c : {Case{"a dict holding itself", "\x80\x02}q\x00X\x01\x00\x00\x00wh\x00s."s},
                        Case{"a list holding itself",
                             "\x80\x02}q\x00X\x01\x00\x00\x00w]q\x01h\x01"
                             "as."s}}) {
    try {
      readTorchPickle(std::as_bytes(std::span(c.pickle)), "archive/data.pkl");
      ADD_FAILURE() << c.what << " was read";
    } catch (const CheckpointError& error) {
      EXPECT_STREQ(error.what(), "archive/data.pkl: entry \"w\" is not a tensor") << c.what;
    }
  }
}

}  // namespace
}  // namespace hushscribe::checkpoints
