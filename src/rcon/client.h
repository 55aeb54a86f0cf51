#pragma once

// The RCON client: how every console command reaches a game server. It speaks
// the Source RCON protocol over TCP, signs in with the server's password,
// sends one command at a time and gathers the reply, which may come in
// several packets. One connection is kept open between commands; after any
// failure it is closed and forgotten, and the next command connects again.
//
// One Client per game server, owned by its creator (the console command, or
// the server's watch loop). Thread-safe: any number of threads may share one
// client. mu_ is held for the whole of each Exec (sign-in, sending, every
// packet of the reply, the one retry) and each Close, so commands to one
// server go out strictly one after another and replies are never mixed up. A
// Close issued while a command runs waits for it; the time-out bounds that.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/net.h"
#include "base/status.h"

namespace tw::rcon {

// The time allowed for connecting, for the sign-in and for each command
// exchange when no other (positive) time is set.
inline constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(5);

// The longest reply Exec returns (4 MiB, the repaired text); a server that
// sends more fails the exchange, so no server can make a client grow without
// end.
inline constexpr size_t kMaxReplyBytes = size_t{4} << 20;

// The refusal of the password by the server: "rcon: wrong password", code
// kWrongPassword (callers test Status::IsWrongPassword()).
Status ErrWrongPassword();

class Client {
 public:
  // A client for the RCON listener at `addr` ("host:port") with the time-out
  // kDefaultTimeout. No connection is made until the first Exec.
  Client(std::string addr, std::string password);
  static std::unique_ptr<Client> New(std::string addr, std::string password);
  // Closes the connection, if one is open.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& Addr() const { return addr_; }

  // Sets the time allowed for connecting, for the sign-in and for each
  // command exchange; zero or negative means kDefaultTimeout. Takes effect at
  // the next connection or exchange; safe to call while a command runs.
  void SetTimeout(std::chrono::nanoseconds timeout) { timeout_.store(timeout); }
  // The time-out in force: the one set, or kDefaultTimeout when that is zero
  // or negative.
  std::chrono::nanoseconds Timeout() const;

  // Sends one console command and returns its reply: the bodies of the reply
  // packets joined, with each run of bytes that is not UTF-8 replaced by
  // U+FFFD. Connects and signs in first when no connection is open. A command
  // is sent a second time only when it went over a connection kept from an
  // earlier call and nothing at all came back (the server had dropped it).
  // A reply is at most kMaxReplyBytes long; a longer one fails the exchange
  // and drops the connection. Errors: ErrWrongPassword, "rcon: sign-in:
  // CAUSE", "rcon: the server never answered the sign-in", "rcon: bad packet
  // length N", "rcon: reply larger than 4 MiB", and the network's own texts
  // (connect, time-out, closed connection).
  Result<std::string> Exec(std::string_view command) TW_EXCLUDES(mu_);

  // Closes and forgets the open connection and returns the error of closing
  // it; ok without a connection. The client stays usable: the next Exec
  // connects again.
  Status Close() TW_EXCLUDES(mu_);

 private:
  // What one exchange brought back, for the decisions Exec makes after it.
  struct Exchange {
    bool received = false;  // any byte of an answer arrived
    bool keep = true;       // the connection is still aligned on a packet start
  };

  Status connectLocked() TW_REQUIRES(mu_);
  Result<std::string> execLocked(std::string_view command, Exchange& ex) TW_REQUIRES(mu_);
  void closeLocked() TW_REQUIRES(mu_);

  const std::string addr_;
  const std::string password_;
  std::atomic<std::chrono::nanoseconds> timeout_{kDefaultTimeout};

  Mutex mu_;
  std::unique_ptr<net::TcpConn> conn_ TW_GUARDED_BY(mu_);  // the open, signed-in connection
  int32_t id_ TW_GUARDED_BY(mu_) = 0;                      // the last request id used for a command
};

}  // namespace tw::rcon
