#pragma once

// Command-line options by the Go flag rules: one or two leading dashes;
// "-name=value" or the value in the next word ("-flag" alone for booleans);
// parsing stops at the first word that is not an option or after "--";
// "-h" / "-help" print the option list. The list shows each option with its
// help text and default; a password option never shows its default.
//
// One FlagSet per command; used on one thread.

#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace tw {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Each returns where the parsed value will be found; the pointer stays
  // valid for the FlagSet's life.
  std::string* String(const std::string& name, const std::string& def, const std::string& help);
  std::string* Password(const std::string& name, const std::string& def, const std::string& help);
  bool* Bool(const std::string& name, bool def, const std::string& help);
  int64_t* Int(const std::string& name, int64_t def, const std::string& help);

  // Parses the arguments. Returns nothing when the command should go on; 0
  // after "-h"/"-help" (the list was printed to `err`); 2 after a bad option
  // (the complaint and the list were printed to `err`).
  std::optional<int> Parse(std::span<const std::string> args, std::ostream& err);

  // The words after the options.
  const std::vector<std::string>& Args() const { return args_; }

  // Writes the option list ("Usage of NAME:" then each option).
  void PrintDefaults(std::ostream& out) const;

 private:
  struct Flag;
  // Implementation detail: the defined options, in the order defined.
};

}  // namespace tw
