/*
 * Asks the platform layer whether descriptor 0 or 2, standard input or standard error, is a
 * terminal.
 */
#include "base/terminal.h"

#include "base/platform/terminal.h"

namespace tw {
namespace {

constexpr int kStdin = 0;
constexpr int kStderr = 2;

}  // namespace

bool StdinIsTerminal() { return platform::IsTerminal(kStdin); }

bool StderrIsTerminal() { return platform::IsTerminal(kStderr); }

}  // namespace tw
