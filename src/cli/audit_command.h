#pragma once

// The `audit` command: `tidewatch audit verify [-config PATH]` checks the
// hash chain of the audit trail, DATA_DIR/audit.jsonl of the configuration's
// data directory, and prints "audit.jsonl: N lines, chain intact" (exit 0)
// or the first broken line with its reason (exit 1). RunAudit is declared in
// cli/commands.h.
//
// Runs on the calling thread; it only reads files.

#include "cli/commands.h"
