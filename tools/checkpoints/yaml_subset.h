#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hushscribe::checkpoints {

// The scalars and scalar sequences of a YAML document's nested block mappings, by dotted path
// ("encoder.d_model"). Understood: block mappings by indentation, plain and quoted scalars,
// comments, sequences of scalars in block ("- 0") or flow ("[0, 1]") form. Anything richer
// (sequences of mappings, multi-line scalars, anchors) is passed over. Enough for the few
// hyper-parameters an importer reads from a model's configuration.
class YamlSubset {
 public:
  static YamlSubset parse(const std::string& text);

  std::optional<std::string> scalar(const std::string& path) const;
  std::optional<std::vector<std::string>> sequence(const std::string& path) const;

 private:
  std::map<std::string, std::string> scalars_;
  std::map<std::string, std::vector<std::string>> sequences_;
};

}  // namespace hushscribe::checkpoints
