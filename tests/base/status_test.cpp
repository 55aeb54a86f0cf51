/*
 * Checks the error type Status, the value-or-error type Result, and the macros TW_RETURN_IF_ERROR
 * and TW_ASSIGN_OR_RETURN that hand failures up to a caller. The Status and Result tests build
 * objects directly and compare code, text and value. The propagation tests go through small
 * helpers: the innermost ones fail on request, and the ones above pass that failure on through the
 * macros. Some of these helpers share the global counter `calls`, so a test that checks the count
 * sets it to zero first.
 */
#include "base/status.h"

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace tw {
namespace {

using Code = Status::Code;

TEST(StatusTest, DefaultIsOk) {
  Status st;
  EXPECT_TRUE(st.ok());
  EXPECT_EQ(st.code(), Code::kOk);
  EXPECT_EQ(st.message(), "");
  EXPECT_FALSE(st.IsNotFound() || st.IsTimeout() || st.IsClosed() || st.IsCancelled() ||
               st.IsWrongPassword());
}

// Each row sets only the flag that belongs to its code. The row for kError sets none, so a plain
// failure must not match any of the specific tests.
TEST(StatusTest, EachCodeIsRecognisedByItsOwnTestOnly) {
  struct Case {
    Code code;
    bool not_found, timeout, closed, cancelled, wrong_password, not_saved;
  };
  const Case cases[] = {
      {Code::kError, false, false, false, false, false, false},
      {Code::kNotFound, true, false, false, false, false, false},
      {Code::kTimeout, false, true, false, false, false, false},
      {Code::kClosed, false, false, true, false, false, false},
      {Code::kCancelled, false, false, false, true, false, false},
      {Code::kWrongPassword, false, false, false, false, true, false},
      {Code::kNotSaved, false, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    Status st(c.code, "some failure");
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.code(), c.code);
    EXPECT_EQ(st.message(), "some failure");
    EXPECT_EQ(st.IsNotFound(), c.not_found);
    EXPECT_EQ(st.IsTimeout(), c.timeout);
    EXPECT_EQ(st.IsClosed(), c.closed);
    EXPECT_EQ(st.IsCancelled(), c.cancelled);
    EXPECT_EQ(st.IsWrongPassword(), c.wrong_password);
    EXPECT_EQ(st.IsNotSaved(), c.not_saved);
  }
}

TEST(StatusTest, ErrorAndErrorf) {
  Status plain = Error("server a needs a host");
  EXPECT_EQ(plain.code(), Code::kError);
  EXPECT_EQ(plain.message(), "server a needs a host");

  Status formatted = Errorf("server {} needs a host", "ark-1");
  EXPECT_EQ(formatted.code(), Code::kError);
  EXPECT_EQ(formatted.message(), "server ark-1 needs a host");

  // Braces in an argument are text, not a format.
  EXPECT_EQ(Errorf("unknown action {}", "{}").message(), "unknown action {}");
  EXPECT_EQ(Errorf("port {} is out of range", 70000).message(), "port 70000 is out of range");
}

TEST(StatusTest, WrapPutsContextInFrontAndKeepsTheCode) {
  struct Case {
    Status inner;
    std::string context;
    std::string message;
  };
  // The result is the context, a colon and a space, then the inner text. An empty context gets no
  // special case: the last row gives ": i/o timeout", with the separator still in front.
  const Case cases[] = {
      {Error("needs a command"), "job \"nightly\"", "job \"nightly\": needs a command"},
      {Status(Code::kWrongPassword, "rcon: wrong password"), "rcon: sign-in",
       "rcon: sign-in: rcon: wrong password"},
      {Status(Code::kNotFound, "no such file"), "/etc/tidewatch.json",
       "/etc/tidewatch.json: no such file"},
      {Status(Code::kTimeout, "i/o timeout"), "", ": i/o timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Status wrapped = Wrap(c.context, c.inner);
    EXPECT_EQ(wrapped.message(), c.message);
    EXPECT_EQ(wrapped.code(), c.inner.code());
  }
}

TEST(StatusTest, WrapTwiceStillRecognisesTheInnerError) {
  Status inner(Code::kWrongPassword, "rcon: wrong password");
  // The code travels through both layers, so a caller can test the outermost Status without
  // searching its text.
  Status outer = Wrap("ark-1", Wrap("rcon: sign-in", inner));
  EXPECT_EQ(outer.message(), "ark-1: rcon: sign-in: rcon: wrong password");
  EXPECT_TRUE(outer.IsWrongPassword());
}

TEST(StatusTest, WrapOfOkIsOk) {
  // The context is dropped when there is no failure, so a caller may wrap a result without testing
  // it first.
  Status wrapped = Wrap("context", Status());
  EXPECT_TRUE(wrapped.ok());
  EXPECT_EQ(wrapped.message(), "");
}

TEST(StatusTest, EqualityComparesCodeAndText) {
  Status wrong(Code::kWrongPassword, "rcon: wrong password");
  EXPECT_EQ(wrong, Status(Code::kWrongPassword, "rcon: wrong password"));
  // The same text without the code is a different error: callers that branch
  // on the wrong password must not match an ordinary failure.
  EXPECT_NE(wrong, Error("rcon: wrong password"));
  EXPECT_NE(wrong, Status(Code::kWrongPassword, "other text"));
  EXPECT_EQ(Status(), Status());
  // Both texts are empty here, so the code alone tells success from failure.
  EXPECT_NE(Status(), Error(""));
}

TEST(ResultTest, HoldsAValue) {
  Result<int> r = 42;
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(static_cast<bool>(r));
  EXPECT_EQ(r.value(), 42);
  EXPECT_EQ(*r, 42);
  // Asking a successful Result for its error is allowed and gives an ok Status.
  EXPECT_TRUE(r.error().ok());
  *r = 7;
  EXPECT_EQ(r.value(), 7);

  Result<std::string> s = std::string("players");
  EXPECT_EQ(s->size(), 7u);
  const Result<std::string>& cs = s;
  EXPECT_EQ(*cs, "players");
}

TEST(ResultTest, HoldsAnError) {
  // A Status converts to a Result without a cast, just as a plain value does. The helpers below
  // rely on this to return either one from the same function.
  Result<int> r = Status(Code::kTimeout, "rcon: i/o timeout");
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(static_cast<bool>(r));
  EXPECT_TRUE(r.error().IsTimeout());
  EXPECT_EQ(r.error().message(), "rcon: i/o timeout");

  Result<std::string> e = Errorf("unknown server {}", "\"x\"");
  EXPECT_EQ(e.error().message(), "unknown server \"x\"");
  EXPECT_EQ(e.error().code(), Code::kError);
}

TEST(ResultTest, MovesOutMoveOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
  ASSERT_TRUE(r.ok());
  // The move has to be applied to the Result before the dereference. A plain *r names an lvalue,
  // and a unique_ptr cannot be copied from it.
  std::unique_ptr<int> p = *std::move(r);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 5);

  Result<std::unique_ptr<int>> again = std::make_unique<int>(6);
  std::unique_ptr<int> q = std::move(again).value();
  EXPECT_EQ(*q, 6);
}

TEST(ResultTest, CopiesAreIndependent) {
  Result<std::string> a = std::string("one");
  Result<std::string> b = a;
  *b = "two";
  EXPECT_EQ(*a, "one");
  EXPECT_EQ(*b, "two");
}

// The propagation macros, each in a function of each return type. `calls`
// counts how often an expression was evaluated.
int calls = 0;

// Counts the call before failing, so a macro that evaluated its argument twice would show up in
// `calls`.
Status failsWith(Code code) {
  ++calls;
  return Status(code, "rcon: i/o timeout");
}
// A negative number is the failing input and appears in the text: -2 gives "no number -2". Failed
// calls are counted too.
Result<int> number(int n) {
  ++calls;
  if (n < 0) return Status(Code::kNotFound, "no number " + std::to_string(n));
  return n;
}
Result<std::unique_ptr<int>> boxed(int n) {
  if (n < 0) return Error("nothing to box");
  return std::make_unique<int>(n);
}

// Adds two numbers in a function returning Result<int>, through both forms.
Result<int> sum(int a, int b, Code check) {
  // With kOk the conditional never calls failsWith, so a successful sum counts two calls, both
  // from number.
  TW_RETURN_IF_ERROR(check == Code::kOk ? Status() : failsWith(check));
  // The macro's first argument may declare a new variable, even a const one. Below, it assigns to
  // the existing `y` instead.
  TW_ASSIGN_OR_RETURN(const int x, number(a));
  int y = 0;
  TW_ASSIGN_OR_RETURN(y, number(b));
  return x + y;
}

// The same in a function returning Status; the sum goes to `out`.
Status sumInto(int a, int b, int& out) {
  // The same macro takes a Result as well as a Status; the number inside is discarded and only a
  // failure matters.
  TW_RETURN_IF_ERROR(number(a));
  // `out` is written only once number(b) has succeeded. For 4 and 5 it becomes 5 here and 9 on the
  // next line.
  TW_ASSIGN_OR_RETURN(out, number(b));
  out += a;
  return Status();
}

TEST(PropagationTest, InAFunctionReturningAResult) {
  calls = 0;
  Result<int> ok = sum(2, 3, Code::kOk);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, 5);
  EXPECT_EQ(calls, 2);  // Each expression once.

  Result<int> status_failed = sum(2, 3, Code::kTimeout);
  EXPECT_TRUE(status_failed.error().IsTimeout());
  EXPECT_EQ(status_failed.error().message(), "rcon: i/o timeout");

  Result<int> first_failed = sum(-1, 3, Code::kOk);
  EXPECT_TRUE(first_failed.error().IsNotFound());
  EXPECT_EQ(first_failed.error().message(), "no number -1");

  calls = 0;
  Result<int> second_failed = sum(1, -2, Code::kOk);
  EXPECT_EQ(second_failed.error().message(), "no number -2");
  // number(1) succeeds and number(-2) fails, one call each, so the failing path does not evaluate
  // its expression again either.
  EXPECT_EQ(calls, 2);
}

TEST(PropagationTest, InAFunctionReturningAStatus) {
  calls = 0;
  int out = 0;
  EXPECT_TRUE(sumInto(4, 5, out).ok());
  EXPECT_EQ(out, 9);
  EXPECT_EQ(calls, 2);

  // Cleared so that a write by either failing call would be seen. The first call stops at `a`, the
  // second at `b`.
  out = 0;
  Status first = sumInto(-4, 5, out);
  EXPECT_TRUE(first.IsNotFound());
  EXPECT_EQ(first.message(), "no number -4");
  Status second = sumInto(4, -5, out);
  EXPECT_EQ(second.message(), "no number -5");
  EXPECT_EQ(out, 0);  // Not assigned on failure.
}

TEST(PropagationTest, ALvalueStatusOrResultIsCopiedNotMovedFrom) {
  const Status kept(Code::kClosed, "rcon: connection closed");
  auto pass = [&]() -> Status {
    TW_RETURN_IF_ERROR(kept);
    return Status();
  };
  EXPECT_EQ(pass(), kept);
  EXPECT_EQ(kept.message(), "rcon: connection closed");

  // Not const, unlike `kept`, so a move out of it would compile. The last check shows that its
  // text is still there after the macro returned it.
  Result<int> failed = Error("no players");
  // The value types differ, int inside and string outside; only the error crosses over.
  auto passResult = [&]() -> Result<std::string> {
    TW_RETURN_IF_ERROR(failed);
    return std::string("unreachable");
  };
  EXPECT_EQ(passResult().error().message(), "no players");
  EXPECT_EQ(failed.error().message(), "no players");
}

TEST(PropagationTest, MovesAMoveOnlyValueOut) {
  auto unbox = [](int n) -> Result<int> {
    // The macro has to move the pointer out of the temporary Result. For -1 it returns before `p`
    // is dereferenced.
    TW_ASSIGN_OR_RETURN(std::unique_ptr<int> p, boxed(n));
    return *p * 2;
  };
  EXPECT_EQ(*unbox(21), 42);
  EXPECT_EQ(unbox(-1).error().message(), "nothing to box");
}

// A Result with an error of its own type passes that error on, the way a
// handler passes on the Answer of a request it could not read.
Result<int, std::string> parsedOr(int n) {
  // With std::string as the error type, a returned string is the failure and a returned int the
  // value.
  if (n < 0) return std::string("bad request: negative");
  return n;
}
std::string answerFor(int n) {
  // The function returns a plain string, so the error itself becomes the answer with no Status in
  // between.
  TW_ASSIGN_OR_RETURN(int value, parsedOr(n));
  return "got " + std::to_string(value);
}

TEST(PropagationTest, WithAnotherErrorType) {
  EXPECT_EQ(answerFor(3), "got 3");
  EXPECT_EQ(answerFor(-3), "bad request: negative");

  Result<int, std::string> failed = parsedOr(-1);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "bad request: negative");
  EXPECT_EQ(std::move(failed).error(), "bad request: negative");
}

TEST(ResultTest, AnOkResultMovesOutAnOkError) {
  Result<int> r = 1;
  // Taking the error from an rvalue must also work when the Result holds a value.
  EXPECT_TRUE(std::move(r).error().ok());
  Result<int> e = Error("gone");
  EXPECT_EQ(std::move(e).error().message(), "gone");
}

TEST(ResultDeathTest, RefusesAnOkStatusInDebugBuilds) {
  // An ok Status would leave a Result with neither a value nor an error. Debug builds must die on
  // it, and the empty pattern accepts any output. With NDEBUG defined, the block simply runs.
  EXPECT_DEBUG_DEATH(
      {
        Result<int> r = Status();
        (void)r;
      },
      "");
}

}  // namespace
}  // namespace tw
