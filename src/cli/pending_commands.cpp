// Stand-ins for the commands that are not part of this build yet, so that the
// entry can dispatch every command word it knows. Each is removed from here
// when its real definition arrives ("user" and "token" live in
// user_command.cpp).

#include "cli/commands.h"

namespace tw::cli {

int RunServe(Args, Io& io) { return ExitWith(io, Error("serve: not available in this build")); }

}  // namespace tw::cli
