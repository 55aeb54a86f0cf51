#pragma once

// The machine's processes as /proc/<pid>/stat tells them: each one's state,
// parent and process group. Tests of the command runners use it to see that
// a command and everything it started are gone, and that no zombie is left.
//
// Each call reads a fresh snapshot; any thread may call.

#include <sys/types.h>

#include <vector>

namespace tw::testing {

struct ProcStat {
  pid_t pid = 0;
  char state = 0;  // 'R', 'S', 'Z' (zombie), 'X' (dead), ...
  pid_t ppid = 0;
  pid_t pgrp = 0;

  // Still running: neither a zombie nor dead.
  bool Alive() const { return state != 'Z' && state != 'X'; }
};

// Every process on the machine. One that ends while the table is read is left
// out; a stat line that cannot be read as the kernel writes it fails the test.
std::vector<ProcStat> Processes();

// How many members of process group `pgid` are still running.
int LivingGroupMembers(pid_t pgid);

}  // namespace tw::testing
