// The "rcon" command: its pieces in-process, and the built program run as a
// child process against a simulated ARK server, once and through a pipe into
// its prompt.

#include "cli/rcon_command.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fakeark/fakeark.h"
#include "support/programs.h"
#include "support/subprocess.h"
#ifndef _WIN32
#include "cli/terminal_run.h"
#endif

namespace tw::cli {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using tw::testing::CountOf;
using tw::testing::ProcessOptions;
using tw::testing::ProcessResult;
using tw::testing::RunProcess;
using tw::testing::Subprocess;

using tw::testing::kTidewatch;
constexpr char kPassword[] = "secret";
constexpr char kNobodysPassword[] = "accepted-by-no-server";

// Keeps failure messages readable for inputs as long as the prompt limit: text of up to 60 bytes
// is shown whole, and 100 bytes show as the first 60 followed by "... (100 bytes)".
std::string shortTrace(const std::string& text) {
  if (text.size() <= 60) return text;
  return text.substr(0, 60) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Each case first reads the expected lines, then makes one more call for the closing result, and
// finally looks at what is still in the stream.
TEST(ReadPromptLineTest, Lines) {
  struct Case {
    std::string input;
    size_t max;
    std::vector<std::string> lines;  // read in turn, then the final result
    LineRead last;
    std::string left;  // what stays unread after the last result
  };
  const std::string limit(kMaxPromptLine, 'x');
  // The line feed ends a line without being part of it or counting toward the limit, so "abc\n"
  // fits a limit of 3. A last line without a line feed is still a line, while a final line feed
  // adds no empty one. With "abcd\nnext\n" and limit 3, three bytes are consumed and "d\nnext\n"
  // stays unread: the reader does not skip to the next line.
  const Case cases[] = {
      {"", kMaxPromptLine, {}, LineRead::kEnd, ""},
      {"a\nb\n", kMaxPromptLine, {"a", "b"}, LineRead::kEnd, ""},
      {"a\n\nb", kMaxPromptLine, {"a", "", "b"}, LineRead::kEnd, ""},
      {"\n", kMaxPromptLine, {""}, LineRead::kEnd, ""},
      // A carriage return belongs to the line; the prompt trims it.
      {"a\r\nb", kMaxPromptLine, {"a\r", "b"}, LineRead::kEnd, ""},
      {"abc\n", 3, {"abc"}, LineRead::kEnd, ""},
      {"abc", 3, {"abc"}, LineRead::kEnd, ""},
      {"abcd\nnext\n", 3, {}, LineRead::kTooLong, "d\nnext\n"},
      {"ok\nabcd", 3, {"ok"}, LineRead::kTooLong, "d"},
      {limit + "\nz\n", kMaxPromptLine, {limit, "z"}, LineRead::kEnd, ""},
      {limit + "x\nz\n", kMaxPromptLine, {}, LineRead::kTooLong, "x\nz\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shortTrace(c.input));
    std::istringstream in(c.input);
    std::string line;
    for (const std::string& want : c.lines) {
      ASSERT_EQ(ReadPromptLine(in, line, c.max), LineRead::kLine);
      EXPECT_EQ(line, want);
    }
    // The results before this one were all kLine; this call must report the end or the overlong
    // line.
    EXPECT_EQ(ReadPromptLine(in, line, c.max), c.last);
    // The buffer iterator reads below the stream state, so it works after the stream has hit its
    // end, and it skips no white space. The extra parentheses keep the line from being read as a
    // function declaration.
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, c.left);
  }
}

TEST(PrintReplyTest, Forms) {
  struct Case {
    std::string reply;
    std::string printed;
  };
  // Line breaks and NULs at the end are cut and one line feed is put back, so "x\r\n\r\n" prints
  // "x\n"; blanks at either end of visible text and breaks inside it stay. A reply that is blank,
  // or that begins with the no-response text after any blanks, prints nothing, even when more text
  // follows. The s suffix on one case keeps its NULs, where a plain literal would end at the
  // first.
  const Case cases[] = {
      {"", ""},
      {" \r\n\t", ""},
      {"Server received, But no response!! ", ""},
      {"Server received, But no response!!", ""},
      {"  Server received, But no response!!  \n", ""},
      {"Server received, But no response!! and more", ""},
      {"World Saved", "World Saved\n"},
      {"x\r\n\r\n", "x\n"},
      {"x\n\0\0\r"s, "x\n"},
      {"  leading stays\n", "  leading stays\n"},
      {"a\r\nb\r\n", "a\r\nb\n"},
      {"0. Alice, 76561198000000001\n1. Bob, 76561198000000002\n",
       "0. Alice, 76561198000000001\n1. Bob, 76561198000000002\n"},
      {"trailing blanks stay  ", "trailing blanks stay  \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::ostringstream out;
    PrintReply(out, c.reply);
    EXPECT_EQ(out.str(), c.printed);
  }
}

// A simulated server and the program pointed at it.
class RconCommandTest : public ::testing::Test {
 protected:
  // The options name no RCON port, so the tests ask the running server for its address through
  // addr(). A failed start ends the test here, before server_ is dereferenced.
  void SetUp() override {
    fakeark::Options options;
    options.password = kPassword;
    options.query_port = fakeark::kNoQuery;
    auto server = fakeark::Server::Start(options);
    ASSERT_TRUE(server.ok()) << server.error().message();
    server_ = std::move(*server);
  }

  // Tests that need the address after Stop() copy it beforehand.
  std::string addr() const { return server_->RconAddr(); }

  // The environment of every run: nothing inherited that the command reads,
  // plus `env`.
  static ProcessOptions options(std::vector<std::pair<std::string, std::string>> env = {},
                                std::string input = "") {
    ProcessOptions o;
    // Values inherited from the caller's shell would change results, for example the case where
    // neither option nor variable gives a password. PasswordFromTheEnvironment sets a name that is
    // also listed here, so it relies on set_env taking effect over unset_env.
    o.unset_env = {"TIDEWATCH_CONFIG", "TIDEWATCH_RCON_PASSWORD", "TIDEWATCH_PASSWORD"};
    o.set_env = std::move(env);
    o.input = std::move(input);
    return o;
  }

  // "rcon -addr ADDR -password secret WORDS..."
  ProcessResult once(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"rcon", "-addr", addr(), "-password", kPassword};
    args.insert(args.end(), words.begin(), words.end());
    // The words follow the options, because option parsing ends at the first word that is not an
    // option.
    return RunProcess(kTidewatch, args, options());
  }

  // The prompt fed `input` through a pipe.
  ProcessResult prompt(const std::string& input, const std::string& password = kPassword) {
    return RunProcess(kTidewatch, {"rcon", "-addr", addr(), "-password", password},
                      options({}, input));
  }

  // Printed to stderr, as are the "> " prompts, so stdout carries just the replies.
  std::string connectedLine() const {
    return "connected to " + addr() + " - type a command, or exit\n";
  }

  std::unique_ptr<fakeark::Server> server_;
};

// With a command on the command line there is no greeting and no prompt, so stderr stays empty.
TEST_F(RconCommandTest, OnceListsPlayers) {
  server_->AddPlayer("Alice", "76561198000000001");
  server_->AddPlayer("Bob the Builder", "76561198000000002");
  ProcessResult r = once({"ListPlayers"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "0. Alice, 76561198000000001\n1. Bob the Builder, 76561198000000002\n");
  EXPECT_EQ(r.err, "");
  // The log holds console commands; signing in leaves no entry.
  EXPECT_EQ(server_->Commands(), std::vector<std::string>{"ListPlayers"});
}

TEST_F(RconCommandTest, OnceSendsTheWordsAsOneCommand) {
  struct Case {
    std::vector<std::string> words;
    std::string sent;
  };
  // An empty word still gets its separators: "ServerChat", "" and "x" join with two blanks between
  // the visible words. The "--" itself is consumed and not sent.
  const Case cases[] = {
      {{"SaveWorld"}, "SaveWorld"},
      {{"ServerChat", "hello", "world"}, "ServerChat hello world"},
      // Words keep their own spaces; the join adds exactly one between them.
      {{"ServerChat", " two  spaces "}, "ServerChat  two  spaces "},
      {{"ServerChat", "", "x"}, "ServerChat  x"},
      // Options end at the first word that is not one, or at "--".
      {{"ServerChat", "-password", "x"}, "ServerChat -password x"},
      {{"--", "-notanoption", "y"}, "-notanoption y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    // One server serves all cases, so the commands of the previous case have to go first.
    server_->ClearLog();
    ProcessResult r = once(c.words);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(server_->Commands(), std::vector<std::string>{c.sent});
  }
}

TEST_F(RconCommandTest, OncePrintsReplies) {
  struct Case {
    std::string name;
    fakeark::Reply reply;
    std::string out;
  };
  // The reply is 120 bytes longer than one body can be. Its two parts use different letters, so a
  // lost, repeated or swapped part shows in the comparison.
  const std::string long_reply = std::string(fakeark::kMaxBody, 'a') + std::string(120, 'b');
  // Makes a scripted reply with a single body. Chaining another Echo adds a second one, as the
  // split case does; the program must print both with no break at the seam.
  auto answer = [](std::string body) {
    return fakeark::Reply().Echo(fakeark::kTypeResponse, std::move(body));
  };
  const Case cases[] = {
      {"saved", answer("World Saved"), "World Saved\n"},
      {"no response", answer(std::string(fakeark::kNoResponse)), ""},
      {"no response in blanks", answer("  Server received, But no response!! \r\n"), ""},
      {"blank", answer(" \n"), ""},
      {"letter and two CR LF", answer("x\r\n\r\n"), "x\n"},
      {"inner breaks kept", answer(" a\r\nb\n"), " a\r\nb\n"},
      {"split reply",
       answer(long_reply.substr(0, fakeark::kMaxBody))
           .Echo(fakeark::kTypeResponse, long_reply.substr(fakeark::kMaxBody)),
       long_reply + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case scripts the same command, so the script of the case before is removed first.
    server_->ClearScripts();
    server_->ScriptCommand("Probe", c.reply);
    ProcessResult r = once({"Probe"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(RconCommandTest, OnceFailures) {
  // The refusal happens at sign-in, which is why the command must be missing from the server's log
  // below.
  ProcessResult wrong = RunProcess(
      kTidewatch, {"rcon", "-addr", addr(), "-password", "nope", "SaveWorld"}, options());
  ASSERT_FALSE(wrong.timed_out);
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "tidewatch: rcon: wrong password\n");
  EXPECT_TRUE(server_->Commands().empty());

  // A port where nobody listens: the one of a server that went down. The
  // password is one no other simulated server takes, in case another test
  // binds the freed port meanwhile.
  std::string gone = addr();
  server_->Stop();
  // Three ways to fail: a port that was closed, an address without a port, and a bracket that is
  // not closed. The reasons differ, so the checks cover the shape they share: one prefixed line
  // that ends in a line feed.
  for (const std::string& unreachable : {gone, std::string("127.0.0.1"), std::string("[::1")}) {
    SCOPED_TRACE(unreachable);
    ProcessResult r = RunProcess(
        kTidewatch, {"rcon", "-addr", unreachable, "-password", kNobodysPassword, "SaveWorld"},
        options());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // back() below is undefined on an empty string, so an empty stderr ends the test here.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.rfind("tidewatch: ", 0), 0u) << r.err;
    EXPECT_EQ(CountOf(r.err, "\n"), 1u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
  }
}

TEST_F(RconCommandTest, PasswordFromTheEnvironment) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> options;
    int status;
    std::string err;
  };
  // The option decides whenever it is present, even when it is empty or wrong and the variable
  // holds the right password; the variable is no second attempt. With neither, the run ends in the
  // same wrong-password line.
  const Case cases[] = {
      {"variable signs in", {{"TIDEWATCH_RCON_PASSWORD", kPassword}}, {}, 0, ""},
      {"option wins over a wrong variable",
       {{"TIDEWATCH_RCON_PASSWORD", "wrong"}},
       {"-password", kPassword},
       0,
       ""},
      {"option wins over a right variable",
       {{"TIDEWATCH_RCON_PASSWORD", kPassword}},
       {"-password", "wrong"},
       1,
       "tidewatch: rcon: wrong password\n"},
      {"neither", {}, {}, 1, "tidewatch: rcon: wrong password\n"},
      {"empty option over the variable",
       {{"TIDEWATCH_RCON_PASSWORD", kPassword}},
       {"-password="},
       1,
       "tidewatch: rcon: wrong password\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"rcon", "-addr", addr()};
    // The options go in before the command word; placed after it they would be sent as part of the
    // command.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("SaveWorld");
    ProcessResult r = RunProcess(kTidewatch, args, options(c.env));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(RconCommandTest, OptionForms) {
  struct Case {
    std::vector<std::string> args;
  };
  // One or two dashes, and a value either as the next word or after an equals sign, must mean the
  // same. The last case also swaps the order of the options.
  const Case cases[] = {
      {{"rcon", "-addr", addr(), "-password", kPassword, "SaveWorld"}},
      {{"rcon", "--addr", addr(), "--password", kPassword, "SaveWorld"}},
      {{"rcon", "-addr=" + addr(), "-password=" + std::string(kPassword), "SaveWorld"}},
      {{"rcon", "--password=" + std::string(kPassword), "--addr=" + addr(), "SaveWorld"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    server_->ClearLog();
    ProcessResult r = RunProcess(kTidewatch, c.args, options());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "World Saved\n");
    EXPECT_EQ(server_->Commands(), std::vector<std::string>{"SaveWorld"});
  }
}

TEST_F(RconCommandTest, BadOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;  // appears in stderr
  };
  // Covers an unknown name with and without a value, known options whose value is missing, and
  // three dashes, which do not introduce an option.
  const Case cases[] = {
      {{"rcon", "-bogus"}, "bogus"},         {{"rcon", "--bogus=1", "SaveWorld"}, "bogus"},
      {{"rcon", "-addr"}, "addr"},           {{"rcon", "-password"}, "password"},
      {{"rcon", "---addr", "x"}, "---addr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ProcessResult r = RunProcess(kTidewatch, c.args, options());
    ASSERT_FALSE(r.timed_out);
    // Status 2 stands for a command line that could not be understood; a command that was tried
    // and failed gives 1.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.complaint), std::string::npos) << r.err;
    // The complaint comes with the option list.
    EXPECT_NE(r.err.find("-addr"), std::string::npos) << r.err;
    // Some complaints name -addr themselves, so the description of the option is what proves that
    // the list was printed.
    EXPECT_NE(r.err.find("server host:port"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(server_->Commands().empty());
  EXPECT_EQ(server_->Counts().connections, 0u);
}

TEST_F(RconCommandTest, HelpListsOptionsWithoutThePassword) {
  const std::string secret = "hunter2-do-not-show";
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  // The secret is in the environment for every case. The last case also passes it as an option
  // ahead of -h, so it has already been parsed when the list is printed.
  const Case cases[] = {
      {"-h", {"rcon", "-h"}},
      {"-help", {"rcon", "-help"}},
      {"--help", {"rcon", "--help"}},
      {"after -password", {"rcon", "-password", secret, "-h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r =
        RunProcess(kTidewatch, c.args, options({{"TIDEWATCH_RCON_PASSWORD", secret}}));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    // Help for a single command goes to stderr although it succeeds, unlike the program's general
    // usage text, which goes to stdout when asked for.
    EXPECT_EQ(r.out, "");
    for (const char* text : {"-addr", "server host:port", "127.0.0.1:27020", "-password",
                             "RCON password (or TIDEWATCH_RCON_PASSWORD)"}) {
      EXPECT_NE(r.err.find(text), std::string::npos) << text << " in " << r.err;
    }
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
  }
  EXPECT_EQ(server_->Counts().connections, 0u);
}

TEST_F(RconCommandTest, PromptThroughAPipe) {
  server_->AddPlayer("Alice", "76561198000000001");
  const std::string players = "0. Alice, 76561198000000001\n";
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> sent;
    std::string out;
    // One prompt comes before each attempt to read, including the one that meets the end of the
    // input: four lines and the end make five. After exit or quit there is no further prompt.
    size_t prompts;  // "> " shown this many times
  };
  // Lines are trimmed before they are looked at, so blanks or a carriage return around exit do not
  // matter. The match is on the whole line in lower case, which makes EXIT and "exit now" ordinary
  // commands for the server.
  const Case cases[] = {
      {"end of input at once", "", {}, "", 1},
      {"exit with blanks ends", "ListPlayers\n  exit  \nSaveWorld\n", {"ListPlayers"}, players, 2},
      {"quit ends", "quit\nSaveWorld\n", {}, "", 1},
      {"exit with CR LF ends", "exit\r\nSaveWorld\n", {}, "", 1},
      {"capitals are a command", "EXIT\nQuit\n", {"EXIT", "Quit"}, "", 3},
      {"exit inside a command", "exit now\n", {"exit now"}, "", 2},
      {"blank lines send nothing", "\n   \n\t\r\nSaveWorld\n", {"SaveWorld"}, "World Saved\n", 5},
      {"commands are trimmed",
       "  ListPlayers \r\n\tSaveWorld\n",
       {"ListPlayers", "SaveWorld"},
       players + "World Saved\n",
       3},
      {"last line without a line feed", "SaveWorld", {"SaveWorld"}, "World Saved\n", 2},
      {"no-response replies print nothing",
       "Broadcast hi there\nSaveWorld\n",
       {"Broadcast hi there", "SaveWorld"},
       "World Saved\n",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearLog();
    ProcessResult r = prompt(c.input);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(server_->Commands(), c.sent);
    EXPECT_EQ(r.out, c.out);
    std::string expected_err = connectedLine();
    // Piped input is not echoed and replies go to stdout, so in a run without errors the prompts
    // stand directly side by side.
    for (size_t i = 0; i < c.prompts; ++i) expected_err += "> ";
    EXPECT_EQ(r.err, expected_err);
  }
}

TEST_F(RconCommandTest, PromptLineLimit) {
  // A line of exactly the limit is read; one byte more ends the prompt with
  // an error and status 1, and nothing after it is read.
  const std::string fits = std::string(kMaxPromptLine - 9, ' ') + "SaveWorld";
  // SaveWorld has 9 letters, so 9 blanks fewer than the limit fill it exactly and 8 fewer make the
  // line one byte too long.
  const std::string too_long = std::string(kMaxPromptLine - 8, ' ') + "SaveWorld";
  ASSERT_EQ(fits.size(), kMaxPromptLine);

  ProcessResult r = prompt(fits + "\nListPlayers\n");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  // The padding is trimmed away before sending, so the server sees the bare command and the prompt
  // goes on to the next line.
  EXPECT_EQ(server_->Commands(), (std::vector<std::string>{"SaveWorld", "ListPlayers"}));

  // One line is a single byte over the limit, the other thousands of bytes over; both must end the
  // same way.
  for (const std::string& line : {too_long, std::string(70'000, 'x')}) {
    SCOPED_TRACE(line.size());
    server_->ClearLog();
    r = prompt("ListPlayers\n" + line + "\nSaveWorld\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "No Players Connected\n");
    EXPECT_EQ(server_->Commands(), std::vector<std::string>{"ListPlayers"});
    // The first prompt belongs to ListPlayers and the second to the overlong line. There is no
    // third, because the prompt has ended and SaveWorld is not read.
    EXPECT_EQ(r.err, connectedLine() + "> > error: line longer than 64 KiB\n");
  }
}

TEST_F(RconCommandTest, PromptPrintsErrorsAndGoesOn) {
  // From a pipe, the failures also make the status 1.
  ProcessResult r = prompt("SaveWorld\nListPlayers\n", "wrong");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  const std::string refused = "> error: rcon: wrong password\n";
  // Each command is refused on its own, which shows that a failed sign-in does not end the prompt.
  // The last "> " is the one that meets the end of the input.
  EXPECT_EQ(r.err, connectedLine() + refused + refused + "> ");
  EXPECT_TRUE(server_->Commands().empty());
}

TEST_F(RconCommandTest, PromptBeforeAnyConnection) {
  // The first line is shown before the first connection attempt, and an
  // unreachable server is only noticed at the first command.
  std::string gone = addr();
  server_->Stop();
  ProcessResult r = RunProcess(kTidewatch, {"rcon", "-addr", gone, "-password", kNobodysPassword},
                               options({}, "SaveWorld\n"));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  const std::string head = "connected to " + gone + " - type a command, or exit\n> error: ";
  EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
  // The error line is finished before the next prompt, which then meets the end of the input.
  EXPECT_EQ(r.err.substr(r.err.size() - 3), "\n> ") << r.err;
  // One line feed ends the greeting and one the error, so the error takes a single line.
  EXPECT_EQ(CountOf(r.err, "\n"), 2u) << r.err;
}

// Runs the program as a live child instead of through RunProcess, because the server has to be
// stopped and started between its commands.
TEST_F(RconCommandTest, PromptSurvivesTheServerGoingAway) {
  auto started =
      Subprocess::Start(kTidewatch, {"rcon", "-addr", addr(), "-password", kPassword}, options());
  ASSERT_TRUE(started.ok()) << started.error().message();
  Subprocess& p = **started;
  // The number is the total of occurrences since the start, so it grows by one with each prompt: 1
  // to 4 over the test.
  ASSERT_TRUE(p.WaitForErr("> ", 1)) << p.err();

  ASSERT_TRUE(p.Write("SaveWorld\n"));
  ASSERT_TRUE(p.WaitForOut("World Saved\n", 1)) << p.err();
  // A new prompt means the command before it is finished. Without this wait the server could be
  // stopped while SaveWorld is still in progress.
  ASSERT_TRUE(p.WaitForErr("> ", 2)) << p.err();

  // Down between two commands: the command fails, the prompt goes on.
  server_->Stop();
  ASSERT_TRUE(p.Write("SaveWorld\n"));
  ASSERT_TRUE(p.WaitForErr("> ", 3)) << p.err();
  // The first two prompts touch because the reply between them went to stdout; the failed command
  // then reports right after the second.
  EXPECT_NE(p.err().find("> > error: "), std::string::npos) << p.err();

  // Back up: the next command connects again.
  Status up = server_->Start();
  ASSERT_TRUE(up.ok()) << up.message();
  server_->AddPlayer("Alice", "76561198000000001");
  // The child still uses the address from its command line, so this step relies on the restarted
  // server listening there again.
  ASSERT_TRUE(p.Write("ListPlayers\n"));
  ASSERT_TRUE(p.WaitForOut("0. Alice, 76561198000000001\n", 1)) << p.err();
  ASSERT_TRUE(p.WaitForErr("> ", 4)) << p.err();

  // No exit was written, so the child finishes on the end of its input rather than on a command.
  ProcessResult r = p.Wait();
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << "one command failed, and the commands came through a pipe";
  EXPECT_EQ(r.out, "World Saved\n0. Alice, 76561198000000001\n");
  EXPECT_EQ(CountOf(r.err, "error: "), 1u) << r.err;
  // The SaveWorld sent while the server was down is absent, which shows that it was not kept and
  // sent again after the restart.
  EXPECT_EQ(server_->Commands(), (std::vector<std::string>{"SaveWorld", "ListPlayers"}));
  // At least one connection before the stop and one after it.
  EXPECT_GE(server_->Counts().connections, 2u);
}

TEST_F(RconCommandTest, PromptStatusFromAPipe) {
  struct Case {
    std::string name;
    std::string addr;
    std::string input;
    int exit_code;
  };
  // The failing cases dial port 1 on the local machine and rely on nothing listening there. The
  // last one shows that a later exit does not reset the status to 0.
  const Case cases[] = {
      {"every command answered", addr(), "SaveWorld\nListPlayers\n", 0},
      {"nothing sent", addr(), "\nexit\n", 0},
      {"a dial failure", "127.0.0.1:1", "ListPlayers\n", 1},
      {"a failure, then exit", "127.0.0.1:1", "ListPlayers\nexit\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = RunProcess(kTidewatch, {"rcon", "-addr", c.addr, "-password", kPassword},
                                 options({}, c.input));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // Each case has at most one failing command, so the number of error lines follows from the
    // expected status.
    EXPECT_EQ(CountOf(r.err, "error: "), c.exit_code == 0 ? 0u : 1u) << r.err;
  }
}

// POSIX only: the case runs the program on a pseudo-terminal, which has no
// counterpart that a test under wine can hand to a child.
#ifndef _WIN32
TEST_F(RconCommandTest, OnATerminalAFailedCommandLeavesTheStatusAtZero) {
  // The same address and input through a pipe give status 1 in PromptStatusFromAPipe; on a
  // terminal the error is still shown, but the status stays 0.
  std::string output;
  const int status =
      tw::testing::RunOnTerminal(kTidewatch, {"rcon", "-addr", "127.0.0.1:1", "-password", "x"},
                                 "ListPlayers\nexit\n", output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("error: "), std::string::npos) << output;
}
#endif

}  // namespace
}  // namespace tw::cli
