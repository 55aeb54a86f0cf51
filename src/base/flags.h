#pragma once

// Command-line options by the Go flag rules: one or two leading dashes;
// "-name=value" or the value in the next word ("-flag" or "-flag=false" for
// booleans, which never take the next word); parsing stops at the first word
// that is not an option (a lone "-" is not one) or after "--", which is
// consumed; "-h", "-help" and "--help" print the option list unless an option
// of that name is defined. Complaints use Go's texts ("flag provided but not
// defined: -x", "flag needs an argument: -addr", "bad flag syntax: ---x",
// "invalid value \"x\" for flag -n: parse error").
//
// The list shows each option with its help text and, when it is not the zero
// value, its default; a password option never shows its default.
//
// One FlagSet per command; used on one thread. Defining a name twice is a
// programming error and aborts, as Go panics.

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
  // The handed-out pointers belong to this set, so it is never copied.
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each returns where the parsed value will be found; it holds `def` until
  // Parse sets it, and the pointer stays valid for the FlagSet's life.
  // Integers are read as Go's strconv.ParseInt with base 0 reads them
  // (decimal, 0x, 0o, 0b or a leading 0 for octal; underscores between digits).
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
  enum class Kind { kString, kPassword, kBool, kInt };

  // One defined option. The value lives in one of the deques below, whose
  // elements never move, so the pointers handed out stay valid.
  struct Flag {
    std::string name;
    Kind kind;
    std::string help;
    std::string def_text;  // the default as the list shows it
    std::string* str = nullptr;
    bool* boolean = nullptr;
    int64_t* integer = nullptr;
  };

  Flag& define(const std::string& name, Kind kind, const std::string& help);
  Flag* find(const std::string& name);
  // Prints `complaint` and the list to `err`; returns the status 2.
  int fail(std::ostream& err, const std::string& complaint) const;

  std::string name_;
  std::vector<Flag> flags_;  // in the order defined
  std::deque<std::string> strings_;
  std::deque<bool> bools_;
  std::deque<int64_t> ints_;
  std::vector<std::string> args_;
};

}  // namespace tw
