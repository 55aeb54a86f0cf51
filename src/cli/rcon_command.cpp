#include "cli/rcon_command.h"

#include <iostream>
#include <streambuf>
#include <vector>

#include "ark/console.h"
#include "base/flags.h"
#include "base/platform/environment.h"
#include "base/terminal.h"
#include "base/utf8.h"
#include "cli/commands.h"
#include "cli/entry.h"
#include "rcon/client.h"

namespace tw::cli {
namespace {

// Sends one command and prints its reply; the error is the client's own.
Status runOne(rcon::Client& client, const std::string& command, Io& io) {
  TW_ASSIGN_OR_RETURN(const std::string reply, client.Exec(command));
  PrintReply(io.out, reply);
  return Status();
}

// Whether the prompt reads from a person at a terminal rather than from a
// pipe or a file.
bool readsTerminal(const Io& io) { return &io.in == &std::cin && StdinIsTerminal(); }

// Runs the prompt and returns the exit status. A line over the limit ends it
// with status 1, since the commands after it would go unsent. A failed
// command is shown and the prompt goes on; when the commands come from a
// pipe or a file, such a failure also makes the status 1, so that a script
// learns of it.
int runPrompt(rcon::Client& client, const std::string& addr, Io& io) {
  io.err << "connected to " << addr << " - type a command, or exit\n";
  const bool terminal = readsTerminal(io);
  bool failed = false;
  std::string line;
  for (;;) {
    io.err << "> ";
    io.err.flush();
    const LineRead read = ReadPromptLine(io.in, line);
    if (read == LineRead::kTooLong) {
      io.err << kLineTooLong << '\n';
      io.err.flush();
      return kExitFailure;
    }
    if (read == LineRead::kEnd) break;
    std::string_view command = utf8::TrimSpace(line);
    if (command == "exit" || command == "quit") break;
    if (command.empty()) continue;
    if (Status st = runOne(client, std::string(command), io); !st.ok()) {
      io.err << "error: " << st.message() << '\n';
      failed = true;
    }
  }
  return failed && !terminal ? kExitFailure : kExitOk;
}

}  // namespace

LineRead ReadPromptLine(std::istream& in, std::string& line, size_t max) {
  line.clear();
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr || !in.good()) return LineRead::kEnd;
  using Traits = std::streambuf::traits_type;
  for (;;) {
    Traits::int_type c = buf->sgetc();
    if (Traits::eq_int_type(c, Traits::eof())) {
      in.setstate(std::ios::eofbit);
      return line.empty() ? LineRead::kEnd : LineRead::kLine;
    }
    if (Traits::to_char_type(c) == '\n') {
      buf->sbumpc();
      return LineRead::kLine;
    }
    // The byte that would go over the limit stays unread.
    if (line.size() == max) return LineRead::kTooLong;
    line.push_back(Traits::to_char_type(c));
    buf->sbumpc();
  }
}

void PrintReply(std::ostream& out, std::string_view reply) {
  if (ark::IsEmptyReply(reply)) return;
  size_t end = reply.find_last_not_of(std::string_view("\r\n\0", 3));
  reply = end == std::string_view::npos ? std::string_view() : reply.substr(0, end + 1);
  out << reply << '\n';
  out.flush();
}

int RunRcon(Args args, Io& io) {
  FlagSet flags("rcon");
  std::string* addr = flags.String("addr", kDefaultRconAddr, "server host:port");
  const std::string env_password = platform::GetEnv(kRconPasswordEnv).value_or("");
  std::string* password =
      flags.Password("password", env_password, "RCON password (or TIDEWATCH_RCON_PASSWORD)");
  if (auto status = flags.Parse(args, io.err)) return *status;

  // The client connects and signs in on its first command.
  rcon::Client client(*addr, *password);
  if (!flags.Args().empty()) {
    const std::vector<std::string>& words = flags.Args();
    std::string command = words[0];
    for (size_t i = 1; i < words.size(); ++i) command += ' ' + words[i];
    Status st = runOne(client, command, io);
    // The command's outcome is decided; closing can only fail on a link
    // that is already gone.
    (void)client.Close();
    return ExitWith(io, st);
  }
  const int status = runPrompt(client, *addr, io);
  (void)client.Close();
  return status;
}

}  // namespace tw::cli
