/*
 * Interprets the subset of pickle protocol 2 that torch.save writes for a state dict and turns the
 * result into TensorRecords. Unpickler::run reads opcodes one at a time against a value stack, a
 * mark stack and a memo, creating Objects in a deque it owns. global admits only the tensor
 * rebuild function, OrderedDict and the storage classes of kStorages. reduce and persistentId turn
 * those into tensor and storage Objects. readTorchPickle then requires the final value to be a
 * dict that maps distinct names to tensors, and kStorages also backs elementSize and typeName.
 */
#include "tools/checkpoints/torch_pickle.h"

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "tools/checkpoints/byte_cursor.h"
#include "tools/checkpoints/checkpoint_error.h"

namespace hushscribe::checkpoints {
namespace {

struct StorageKind {
  const char* global;
  StorageType type;
  std::size_t size;
  const char* name;
};

// One row per accepted storage class: its pickled global name, its element type, its width in
// bytes and the name used in messages.
constexpr StorageKind kStorages[] = {
    {"torch.FloatStorage", StorageType::float32, 4, "float32"},
    {"torch.HalfStorage", StorageType::float16, 2, "float16"},
    {"torch.BFloat16Storage", StorageType::bfloat16, 2, "bfloat16"},
    {"torch.DoubleStorage", StorageType::float64, 8, "float64"},
    {"torch.LongStorage", StorageType::int64, 8, "int64"},
    {"torch.IntStorage", StorageType::int32, 4, "int32"},
    {"torch.ShortStorage", StorageType::int16, 2, "int16"},
    {"torch.CharStorage", StorageType::int8, 1, "int8"},
    {"torch.ByteStorage", StorageType::uint8, 1, "uint8"},
    {"torch.BoolStorage", StorageType::boolean, 1, "bool"},
};

const StorageKind& kindOf(StorageType type) {
  for (const auto& kind : kStorages) {
    if (kind.type == type) return kind;
  }
  // A type missing from the table falls back to the first row, float32.
  return kStorages[0];
}

constexpr const char* kRebuildTensor = "torch._utils._rebuild_tensor_v2";
constexpr const char* kOrderedDict = "collections.OrderedDict";

struct Object;
// The unpickler owns every object it makes, and objects refer to each other by plain pointers: the
// memo lets a pickle put a container inside itself, a cycle shared ownership would never free.
using Ref = Object*;

// A storage named by a persistent id: its element type, its key and its element count as the
// pickle states it.
struct Storage {
  StorageType type;
  std::string key;
  std::int64_t elements;
};

// A value on the unpickler's stack.
struct Object {
  enum class Kind {
    none,
    boolean,
    integer,
    real,
    text,
    tuple,
    list,
    dict,
    global,
    storage,
    tensor
  };
  // Only the fields that match kind are meaningful: integer also carries booleans as 0 or 1, items
  // serves tuples and lists, entries serves dicts, and storage and tensor serve their own kinds.
  Kind kind = Kind::none;
  std::int64_t integer = 0;
  std::string text;  // text, or the global's "module.name"
  std::vector<Ref> items;
  std::vector<std::pair<Ref, Ref>> entries;
  Storage storage{};
  TensorRecord tensor{};
};

class Unpickler {
 public:
  Unpickler(std::span<const std::byte> bytes, const std::string& label)
      : cursor_(bytes, label), label_(label) {}

  Ref run();

 private:
  [[noreturn]] void fail(const std::string& problem) const { cursor_.fail(problem); }
  Ref make(Object::Kind kind);
  Ref pop();
  Ref top();
  std::vector<Ref> popToMark();
  void push(Ref object);
  void put(std::uint32_t index) { memo_[index] = top(); }
  void get(std::uint32_t index);
  void global();
  void reduce();
  void persistentId();
  std::int64_t integerOf(const Ref& object, const std::string& what) const;
  std::vector<std::int64_t> integersOf(const Ref& object, const std::string& what) const;

  ByteCursor cursor_;
  std::string label_;
  std::vector<Ref> stack_;
  // Each mark is the stack height at a '(' opcode; the items above it belong to the next tuple,
  // SETITEMS or APPENDS.
  std::vector<std::size_t> marks_;
  // Memo slots are keyed in a map, so a sparse or very large index from the 32-bit opcodes costs a
  // single entry.
  std::map<std::uint32_t, Ref> memo_;
  std::deque<Object> objects_;  // every object made, at a fixed address
};

Ref Unpickler::make(Object::Kind kind) {
  // A deque does not move its elements when it grows at the back, so every Ref handed out stays
  // valid for the Unpickler's lifetime.
  auto& object = objects_.emplace_back();
  object.kind = kind;
  return &object;
}

constexpr std::size_t kMaxStack = 1 << 20;

Ref Unpickler::pop() {
  // Popping is refused at a mark as well as on an empty stack, so no opcode can take items that
  // belong to an open '(' group.
  if (stack_.empty() || (!marks_.empty() && marks_.back() == stack_.size())) {
    fail("damaged pickle (stack underflow)");
  }
  Ref object = stack_.back();
  stack_.pop_back();
  return object;
}

Ref Unpickler::top() {
  if (stack_.empty()) fail("damaged pickle (stack underflow)");
  return stack_.back();
}

void Unpickler::push(Ref object) {
  // The stack is capped at 2^20 entries, so a pickle cannot grow it without bound.
  if (stack_.size() >= kMaxStack) fail("damaged pickle (stack too deep)");
  stack_.push_back(object);
}

std::vector<Ref> Unpickler::popToMark() {
  if (marks_.empty()) fail("damaged pickle (no mark)");
  const std::size_t mark = marks_.back();
  marks_.pop_back();
  // The items above the mark come back in the order they were pushed: a mark at 2 with a stack of
  // size 5 yields the entries 2, 3 and 4.
  std::vector<Ref> items(std::make_move_iterator(stack_.begin() + static_cast<long>(mark)),
                         std::make_move_iterator(stack_.end()));
  stack_.resize(mark);
  return items;
}

void Unpickler::get(std::uint32_t index) {
  const auto found = memo_.find(index);
  if (found == memo_.end()) fail("damaged pickle (memo " + std::to_string(index) + " unset)");
  push(found->second);
}

void Unpickler::global() {
  // The GLOBAL opcode is followed by two newline-terminated lines, module then name, which are
  // joined with a dot into a name such as "torch._utils._rebuild_tensor_v2".
  std::string line[2];
  for (auto& part : line) {
    while (true) {
      const char c = static_cast<char>(cursor_.u8("a global's name"));
      if (c == '\n') break;
      // A part may grow to 257 bytes at most, so a missing newline fails early instead of building
      // an unbounded string.
      if (part.size() > 256) fail("damaged pickle (global name too long)");
      part += c;
    }
  }
  const std::string name = line[0] + "." + line[1];
  // Any global outside this allow-list fails as soon as it is named, before anything can call it.
  bool allowed = name == kRebuildTensor || name == kOrderedDict;
  for (const auto& kind : kStorages) allowed = allowed || name == kind.global;
  if (!allowed) {
    fail("the pickle asks for \"" + name +
         "\", which is refused: only tensors and their storages are read");
  }
  auto object = make(Object::Kind::global);
  object->text = name;
  push(object);
}

std::int64_t Unpickler::integerOf(const Ref& object, const std::string& what) const {
  if (object->kind != Object::Kind::integer) fail("damaged tensor record (" + what + ")");
  return object->integer;
}

std::vector<std::int64_t> Unpickler::integersOf(const Ref& object, const std::string& what) const {
  if (object->kind != Object::Kind::tuple) fail("damaged tensor record (" + what + ")");
  std::vector<std::int64_t> values;
  for (const auto& item : object->items) values.push_back(integerOf(item, what));
  return values;
}

void Unpickler::reduce() {
  // REDUCE takes the argument tuple from the top of the stack and the callable from just below it.
  const Ref arguments = pop();
  const Ref callable = pop();
  if (callable->kind != Object::Kind::global || arguments->kind != Object::Kind::tuple) {
    fail("damaged pickle (a call of something other than a global)");
  }
  if (callable->text == kOrderedDict) {
    // OrderedDict() becomes a plain dict Object, and its entries arrive later through SETITEM or
    // SETITEMS.
    if (!arguments->items.empty()) fail("damaged pickle (OrderedDict with arguments)");
    push(make(Object::Kind::dict));
    return;
  }
  if (callable->text != kRebuildTensor) {
    fail("the pickle calls \"" + callable->text + "\", which is refused");
  }
  const auto& a = arguments->items;
  // Only the first four arguments (storage, offset, size and stride) are read; any further
  // arguments are ignored.
  if (a.size() < 4 || a[0]->kind != Object::Kind::storage) {
    fail("damaged tensor record (arguments)");
  }
  auto tensor = make(Object::Kind::tensor);
  // The name stays empty here; readTorchPickle fills it in from the dict key.
  tensor->tensor = {"",
                    a[0]->storage.type,
                    a[0]->storage.key,
                    a[0]->storage.elements,
                    integerOf(a[1], "offset"),
                    integersOf(a[2], "size"),
                    integersOf(a[3], "stride")};
  push(tensor);
}

// ('storage', <storage type>, key, location, element count)
void Unpickler::persistentId() {
  const Ref id = pop();
  const auto& p = id->items;
  // p[3], the location, is neither checked nor kept.
  if (id->kind != Object::Kind::tuple || p.size() != 5 || p[0]->kind != Object::Kind::text ||
      p[0]->text != "storage" || p[1]->kind != Object::Kind::global ||
      p[2]->kind != Object::Kind::text || p[4]->kind != Object::Kind::integer) {
    fail("damaged pickle (a persistent id that is no storage)");
  }
  const StorageKind* kind = nullptr;
  for (const auto& candidate : kStorages) {
    // global has already vetted the name; this step maps it to its element type and rejects the
    // rebuild function or OrderedDict used in the storage position.
    if (p[1]->text == candidate.global) kind = &candidate;
  }
  if (!kind) fail("damaged pickle (\"" + p[1]->text + "\" is no storage type)");
  auto storage = make(Object::Kind::storage);
  // The element count is kept as stated; TorchCheckpoint compares it with the size of the storage
  // member.
  storage->storage = {kind->type, p[2]->text, p[4]->integer};
  push(storage);
}

Ref Unpickler::run() {
  while (true) {
    // at records the opcode's offset for the unsupported-opcode message.
    const auto at = cursor_.position();
    const auto opcode = cursor_.u8("a pickle opcode (no STOP)");
    switch (opcode) {
      case 0x80: {
        const auto version = cursor_.u8("the pickle protocol");
        // Protocols above 2 are refused at the PROTO opcode itself.
        if (version > 2) fail("pickle protocol " + std::to_string(version) + " (expected 2)");
        break;
      }
      case '.':
        // STOP needs exactly one value left and no open mark, so leftovers in a damaged stream are
        // caught.
        if (stack_.size() != 1 || !marks_.empty()) fail("damaged pickle (stack at STOP)");
        return pop();
      case 'c':
        global();
        break;
      case ')':
        push(make(Object::Kind::tuple));
        break;
      case ']':
        push(make(Object::Kind::list));
        break;
      case '}':
        push(make(Object::Kind::dict));
        break;
      case '(':
        // MARK only records the current stack height and pushes no object.
        marks_.push_back(stack_.size());
        break;
      case 't': {
        auto tuple = make(Object::Kind::tuple);
        tuple->items = popToMark();
        push(tuple);
        break;
      }
      case 0x85:
      case 0x86:
      case 0x87: {
        auto tuple = make(Object::Kind::tuple);
        // TUPLE1, TUPLE2 and TUPLE3 (0x85 to 0x87) build tuples of opcode - 0x84 items, that is 1
        // to 3.
        tuple->items.resize(opcode - 0x84u);
        // Popped last first: the stack holds the items in order.
        for (std::size_t i = tuple->items.size(); i-- > 0;) tuple->items[i] = pop();
        push(tuple);
        break;
      }
      case 'X': {
        auto text = make(Object::Kind::text);
        // BINUNICODE: a 32-bit length followed by that many bytes of text.
        text->text = cursor_.text(cursor_.u32("a string's length"), "a string");
        push(text);
        break;
      }
      case 'q':
        // BINPUT and LONG_BINPUT store the top value in the memo without popping it; BINGET and
        // LONG_BINGET push that value again, so one Object can appear in several places.
        put(cursor_.u8("a memo index"));
        break;
      case 'r':
        put(cursor_.u32("a memo index"));
        break;
      case 'h':
        get(cursor_.u8("a memo index"));
        break;
      case 'j':
        get(cursor_.u32("a memo index"));
        break;
      case 'J':
      case 'K':
      case 'M': {
        auto number = make(Object::Kind::integer);
        // BININT is signed and is sign-extended through the int32_t cast, while BININT1 and
        // BININT2 are unsigned.
        number->integer = opcode == 'J'   ? static_cast<std::int32_t>(cursor_.u32("an integer"))
                          : opcode == 'K' ? cursor_.u8("an integer")
                                          : cursor_.u16("an integer");
        push(number);
        break;
      }
      case 0x8a: {
        const auto size = cursor_.u8("a long's length");
        if (size > 8) fail("an integer too large");
        const auto bytes = cursor_.take(size, "a long");
        std::uint64_t value = readLittleEndian(bytes, size);
        // LONG1 is two's complement in size bytes, low byte first: the bytes ff 00 read as 255,
        // while a single ff reads as -1. Eight bytes need no extension, and zero bytes give 0.
        if (size > 0 && size < 8 && (static_cast<unsigned>(bytes[size - 1]) & 0x80)) {
          value |= ~std::uint64_t{0} << (8 * size);  // negative: extend the sign
        }
        auto number = make(Object::Kind::integer);
        number->integer = static_cast<std::int64_t>(value);
        push(number);
        break;
      }
      case 'G':
        // Floats occur only in metadata, whose values are not read.
        cursor_.take(8, "a float");
        push(make(Object::Kind::real));
        break;
      case 'N':
        push(make(Object::Kind::none));
        break;
      case 0x88:
      case 0x89: {
        auto flag = make(Object::Kind::boolean);
        // NEWTRUE (0x88) stores 1 and NEWFALSE (0x89) stores 0 in integer.
        flag->integer = opcode == 0x88;
        push(flag);
        break;
      }
      case 'R':
        reduce();
        break;
      case 'Q':
        persistentId();
        break;
      case 's':
      case 'u': {
        std::vector<Ref> items;
        if (opcode == 'u') {
          items = popToMark();
        } else {
          // SETITEM pops the value and then the key, and puts them back in key, value order to
          // match the flat list of SETITEMS.
          const Ref value = pop();
          items = {pop(), value};
        }
        const Ref dict = top();
        // The dict stays on the stack; an odd count from SETITEMS would leave a key without a
        // value, so it fails.
        if (dict->kind != Object::Kind::dict || items.size() % 2 != 0) {
          fail("damaged pickle (items set on something other than a dict)");
        }
        for (std::size_t i = 0; i < items.size(); i += 2) {
          dict->entries.emplace_back(items[i], items[i + 1]);
        }
        break;
      }
      case 'a':
      case 'e': {
        // APPEND adds one popped item and APPENDS adds every item above the mark to the list left
        // on the stack.
        std::vector<Ref> items = opcode == 'e' ? popToMark() : std::vector<Ref>{pop()};
        const Ref list = top();
        if (list->kind != Object::Kind::list) fail("damaged pickle (append to a non-list)");
        list->items.insert(list->items.end(), items.begin(), items.end());
        break;
      }
      case 'b': {
        // A state dict's "_metadata" attribute: kept by PyTorch, of no use here.
        pop();
        // The state is dropped, but the object beneath it must be a dict.
        if (top()->kind != Object::Kind::dict) fail("damaged pickle (state set on a non-dict)");
        break;
      }
      default: {
        std::ostringstream text;
        text << "unsupported pickle opcode 0x" << std::hex << static_cast<unsigned>(opcode)
             << std::dec << " at offset " << at;
        // Any opcode not handled above fails here, with its value and offset in the message.
        fail(text.str());
      }
    }
  }
}

}  // namespace

std::size_t elementSize(StorageType type) { return kindOf(type).size; }
std::string typeName(StorageType type) { return kindOf(type).name; }

std::vector<TensorRecord> readTorchPickle(std::span<const std::byte> pickle,
                                          const std::string& label) {
  Unpickler unpickler(pickle, label);
  const Ref result = unpickler.run();
  // The top-level value must be a dict; a pickle that ends in a single tensor or a list is
  // refused.
  if (result->kind != Object::Kind::dict) {
    throw CheckpointError(label + ": the pickle holds no dict of tensors");
  }
  std::vector<TensorRecord> tensors;
  std::set<std::string> names;
  // Entries keep the order in which their items were set, and that is the order of the returned
  // vector.
  for (const auto& [key, value] : result->entries) {
    if (key->kind != Object::Kind::text) {
      throw CheckpointError(label + ": a dict key that is not a name");
    }
    if (value->kind != Object::Kind::tensor) {
      throw CheckpointError(label + ": entry \"" + key->text + "\" is not a tensor");
    }
    // Duplicate names are refused, so TorchCheckpoint::find, which returns the first match, never
    // has two candidates.
    if (!names.insert(key->text).second) {
      throw CheckpointError(label + ": tensor \"" + key->text + "\" appears twice");
    }
    tensors.push_back(value->tensor);
    // The record is copied out of its Object, whose deque is freed when the unpickler goes out of
    // scope, and is named after its key.
    tensors.back().name = key->text;
  }
  return tensors;
}

}  // namespace hushscribe::checkpoints
