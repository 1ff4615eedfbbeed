/*
 * Reads a tokenizer file through nlohmann's SAX interface. Reader rebuilds the document from the
 * parser's events on a stack of open containers, except for "model"'s "vocab" object and "merges"
 * list. When either opens under "model", only an empty container of its kind goes into the
 * document, and table_ switches so that later events land in the output lists. In the merges, each
 * inner list becomes a pair; any other value or container inside a table throws a TokenizerError.
 * Parse errors throw as well, so readTokenizerJson either returns a complete result or throws.
 */
#include "engines/common/tokenizer/tokenizer_json_reader.h"

#include <limits>

namespace hushscribe::tokenizer {
namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(const std::string& problem) { throw TokenizerError(problem); }

// Needs exactly one space with text on both sides: "a b" gives {"a", "b"}, while "a  b", " ab" and
// "ab " are rejected.
std::pair<std::string, std::string> spaceSeparatedMerge(const std::string& text) {
  const auto space = text.find(' ');
  if (space == std::string::npos || space == 0 || space + 1 == text.size() ||
      text.find(' ', space + 1) != std::string::npos) {
    fail("the merge \"" + text + "\" is not two tokens separated by one space");
  }
  return {text.substr(0, space), text.substr(space + 1)};
}

// Builds the document from the parser's events, except inside the two tables, whose entries it
// collects as they come.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  explicit Reader(TokenizerJson& out) : out_(out) {}

  bool null() override { return value(nullptr); }
  bool boolean(bool b) override { return value(b); }
  bool number_integer(number_integer_t n) override { return number(n); }
  // Values past the int64 range are clamped to its maximum rather than converted, so an oversized
  // vocabulary id still reaches checkedTokenId and is rejected as too large.
  bool number_unsigned(number_unsigned_t n) override {
    return number(n > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())
                      ? std::numeric_limits<std::int64_t>::max()
                      : static_cast<std::int64_t>(n));
  }
  // A fractional vocabulary id is rejected; anywhere else the number is kept in the document, or
  // refused by value() inside the merges.
  bool number_float(number_float_t n, const string_t&) override {
    if (table_ == Table::vocabulary) failVocabularyId();
    return value(n);
  }
  // Vocabulary values must be integers, so text there is an error; inside the merges, text is
  // either a whole "a b" rule or one half of a pair.
  bool string(string_t& s) override {
    switch (table_) {
      case Table::vocabulary:
        failVocabularyId();
      case Table::merges:
        out_.merges.push_back(spaceSeparatedMerge(s));
        return true;
      case Table::mergePair:
        pair_.push_back(std::move(s));
        return true;
      case Table::none:
        return value(std::move(s));
    }
    return true;
  }
  bool binary(binary_t&) override { return value(nullptr); }  // JSON text has none

  // Kept until the next value or container, which goes under it; in the vocabulary it is the token
  // text itself.
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }

  bool start_object(std::size_t) override {
    if (table_ != Table::none) failInTable("an object");
    // No object may open inside a table, so here table_ is none.
    return openContainerOrTable(Json::object(), "vocab", Table::vocabulary);
  }
  // Objects cannot open inside the vocabulary, so the only end seen there is the vocabulary's own;
  // it was never pushed on open_, so nothing is closed.
  bool end_object() override {
    if (table_ == Table::vocabulary) {
      table_ = Table::none;
    } else {
      close();
    }
    return true;
  }

  // A list inside the merges starts a ["a", "b"] pair; pair_ is cleared because it was moved from.
  bool start_array(std::size_t) override {
    if (table_ == Table::merges) {
      table_ = Table::mergePair;
      pair_.clear();
      return true;
    }
    if (table_ != Table::none) failInTable("a list");
    return openContainerOrTable(Json::array(), "merges", Table::merges);
  }
  bool end_array() override {
    if (table_ == Table::mergePair) {
      // Only strings reach pair_, since any other value inside a pair fails, so this rejects pairs
      // of one or three strings.
      if (pair_.size() != 2) failInTable("a list of " + std::to_string(pair_.size()));
      out_.merges.emplace_back(std::move(pair_[0]), std::move(pair_[1]));
      table_ = Table::merges;
    } else if (table_ == Table::merges) {
      table_ = Table::none;
    } else {
      close();
    }
    return true;
  }

  // Throws rather than returning false, so sax_parse never returns with a half-built result.
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    fail(std::string("it is not valid JSON (") + error.what() + ")");
  }

 private:
  enum class Table { none, vocabulary, merges, mergePair };

  [[noreturn]] void failVocabularyId() {
    fail("the id of token \"" + key_ + "\" is not an integer");
  }
  [[noreturn]] void failInTable(const std::string& what) {
    if (table_ == Table::vocabulary) failVocabularyId();
    fail("a merge is " + what + R"(, neither "a b" nor ["a", "b"])");
  }

  bool number(std::int64_t n) {
    if (table_ == Table::vocabulary) {
      // In the vocabulary, the current key is the token text and the integer its id.
      out_.vocabulary.emplace_back(key_, checkedTokenId(n, key_));
      return true;
    }
    if (table_ != Table::none) failInTable("a number");
    return value(n);
  }

  // Whether the innermost open container is the top-level "model" object.
  bool insideModel() const { return open_.size() == 2 && openedUnder_.back() == "model"; }

  bool value(Json v) {
    if (table_ != Table::none) failInTable("a " + std::string(v.type_name()));
    // A top-level scalar has no container to go into, so it becomes the whole document.
    if (open_.empty()) {
      out_.document = std::move(v);
    } else {
      insert(std::move(v));
    }
    return true;
  }

  Json& insert(Json v) {
    Json& container = *open_.back();
    // A repeated key overwrites the earlier value; the reference returned lets open() push the
    // placed container.
    if (container.is_object()) return container[key_] = std::move(v);
    container.push_back(std::move(v));
    return container.back();
  }

  // Starts collecting `table` when the model's member `tableKey` opens (an empty container of its
  // kind stands for it in the document), else opens `container` in the document.
  bool openContainerOrTable(Json container, const char* tableKey, Table table) {
    // The empty container stands in the document for the table, but it is not pushed on open_, so
    // entries never reach it.
    if (insideModel() && key_ == tableKey) {
      table_ = table;
      insert(std::move(container));
      return true;
    }
    return open(std::move(container));
  }

  bool open(Json container) {
    if (open_.empty()) {
      out_.document = std::move(container);
      open_.push_back(&out_.document);
      // The root was opened under no key; likewise an array's children get an empty entry below.
      openedUnder_.emplace_back();
    } else {
      const bool inObject = open_.back()->is_object();
      open_.push_back(&insert(std::move(container)));
      openedUnder_.push_back(inObject ? key_ : std::string());
    }
    return true;
  }

  void close() {
    open_.pop_back();
    openedUnder_.pop_back();
  }

  TokenizerJson& out_;
  // The containers being filled, outermost first; a child is only added to the innermost, so the
  // pointers stay valid. Beside each, the key it was opened under.
  std::vector<Json*> open_;
  std::vector<std::string> openedUnder_;
  std::string key_;
  // none outside the tables; vocabulary or merges while one is open; mergePair inside one ["a",
  // "b"] pair.
  Table table_ = Table::none;
  // The strings of the pair being read; at most two reach the output.
  std::vector<std::string> pair_;
};

}  // namespace

BpeTokenizer::TokenId checkedTokenId(std::int64_t id, std::string_view token) {
  // -1 and 2^40 are both rejected; the error names the token so the faulty entry can be found.
  if (id < 0 || id > std::numeric_limits<BpeTokenizer::TokenId>::max()) {
    fail("token \"" + std::string(token) + "\" has the invalid id " + std::to_string(id));
  }
  return static_cast<BpeTokenizer::TokenId>(id);
}

TokenizerJson readTokenizerJson(std::string_view text) {
  TokenizerJson out;
  Reader reader(out);
  // sax_parse's result is not needed: every failure throws from inside the reader.
  Json::sax_parse(text, &reader);
  return out;
}

}  // namespace hushscribe::tokenizer
