/*
 * Reads each numeric /proc entry's stat line into a ProcStat, and counts a group's living members
 * from such a list.
 */
#include "support/proc_stat.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tw::testing {

std::vector<ProcStat> Processes() {
  std::vector<ProcStat> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;  // Gone meanwhile.
    // "pid (comm) state ppid pgrp ...": comm may hold spaces and brackets, so
    // the fields start after the last ')'.
    const size_t close = line.rfind(')');
    // For "7 (a) b) S 1 7" the last bracket leaves " S 1 7": state S, parent 1, group 7.
    ProcStat p{.pid = static_cast<pid_t>(std::stol(name))};
    // Without a bracket the stream is empty, so the extraction fails and the line is reported.
    std::istringstream rest(close == std::string::npos ? "" : line.substr(close + 1));
    if (!(rest >> p.state >> p.ppid >> p.pgrp)) {
      ADD_FAILURE() << "unreadable " << (entry.path() / "stat") << ": " << line;
      continue;
    }
    out.push_back(p);
  }
  return out;
}

int LivingGroupMembers(pid_t pgid) {
  int n = 0;
  for (const ProcStat& p : Processes()) {
    if (p.pgrp == pgid && p.Alive()) ++n;
  }
  return n;
}

}  // namespace tw::testing
