#pragma once

// Whether the process's standard streams lead to a terminal, that is to a
// person, rather than to a pipe, a file or the journal. Commands use
// it to choose what to show and how to report failures.
//
// Pure functions; any thread may call them.

namespace tw {

bool StdinIsTerminal();
bool StderrIsTerminal();

}  // namespace tw
