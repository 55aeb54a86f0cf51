#pragma once

// Scripting of faults: what a test makes a simulated server do instead of
// its own answers (scripted replies, hangs, closing after some commands,
// refusing every password), and the actions a connection carries out after
// a request. Internal to tools/fakeark.
//
// Not thread-safe: a Server::Impl owns its Faults and touches them only
// under its mu_; a list of Actions belongs to one connection's exchange.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fakeark/fakeark.h"

namespace tw::fakeark {

// What a connection does after a request: write bytes, wait, close, or take
// the whole server down (DoExit). Consecutive writes are merged into one.
struct Action {
  enum class Kind { kWrite, kWait, kClose, kExit };
  Kind kind = Kind::kWrite;
  std::string bytes;
  std::chrono::milliseconds wait{0};
};

// Appends a write, merged into the last action when that is a write too.
void AddWrite(std::vector<Action>& acts, std::string bytes);

// Turns a scripted reply into actions for a request with id `request_id`.
std::vector<Action> ScriptActions(const Reply& reply, int32_t request_id);

// A scripted reply and the requests it matches.
struct Script {
  std::string match;  // lower-cased; empty matches everything
  Reply reply;
  int times;  // answers left; negative: every one
};

// The newest script matching `command` with uses left, used once; null when
// none matches.
const Reply* TakeScript(std::vector<Script>& scripts, const std::string& command);

// Every fault a test has set on one server.
struct Faults {
  bool refuse_all = false;
  bool hang_sign_in = false;
  bool hang_commands = false;
  bool hang_query = false;
  int close_after = 0;  // close each connection after this many answers; 0: never
  std::vector<Script> sign_in_scripts;
  std::vector<Script> command_scripts;
  std::deque<QueryAnswer> query_script;
};

}  // namespace tw::fakeark
