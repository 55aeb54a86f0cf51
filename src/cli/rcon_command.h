#pragma once

// The "rcon" command: a direct console to one game server. With words after
// its options it sends them as one console command; without, it opens a
// prompt that reads commands from standard input until "exit", "quit" or the
// end of input. A failed command is shown and the prompt goes on; when
// standard input is not a terminal, the prompt then ends with status 1. A
// line over the limit ends the prompt with status 1. RunRcon itself is
// declared in cli/commands.h; these are its pieces. Runs on one thread:
// reading, sending and printing strictly in turn.

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace tw::cli {

// Default of -password when the option is not given.
inline constexpr char kRconPasswordEnv[] = "TIDEWATCH_RCON_PASSWORD";
inline constexpr char kDefaultRconAddr[] = "127.0.0.1:27020";
// The longest line the prompt reads, line terminator not counted.
inline constexpr size_t kMaxPromptLine = 64 * 1024;
// Shown when a prompt line is longer; the prompt then ends with status 1.
inline constexpr char kLineTooLong[] = "error: line longer than 64 KiB";

enum class LineRead {
  kLine,     // `line` holds the next line, without its line feed.
  kEnd,      // End of input (or a read failure) before any byte of a line.
  kTooLong,  // The line is longer than `max`; the rest of it stays unread.
};

// Reads one line of at most `max` bytes, never holding more than that. A last
// line without a line feed still counts as a line.
LineRead ReadPromptLine(std::istream& in, std::string& line, size_t max = kMaxPromptLine);

// Prints a console reply the way the command shows it: nothing for a reply
// that carries no output; otherwise the reply without its trailing carriage
// returns, line feeds and NULs, and one line feed.
void PrintReply(std::ostream& out, std::string_view reply);

}  // namespace tw::cli
