/*
 * Opens TCP and UDP connections by address and moves bytes over non-blocking sockets, bounded by
 * deadlines. Both Dial functions go through dial, which resolves the address and then tries the
 * endpoints one after another with connectOne. Sending and receiving share one pattern: check the
 * deadline, try the call, and when it would block let waitReady sleep before trying again.
 * Clock::time_point::max() stands for no deadline throughout. The connections take no lock here;
 * only a Lookup record is shared between threads, under its mutex.
 */
#include "base/net.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "base/errno_text.h"
#include "base/mutex.h"
#include "base/platform/socket.h"
#include "base/platform/socket_error.h"

namespace tw::net {
namespace {

using platform::SocketHandle;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Go gives each of several resolved addresses an equal share of the time left,
// but never less than this (unless less is left).
constexpr nanoseconds kMinAttemptTime = std::chrono::seconds(2);

constexpr char kTimeoutText[] = "i/o timeout";
constexpr char kClosedConnText[] = "use of closed network connection";

// Errors that mean the peer went away rather than a local fault.
bool peerGone(int err) { return err == ECONNRESET || err == EPIPE || err == ECONNABORTED; }

// ECONNRESET, EPIPE and ECONNABORTED give kClosed, so a caller can tell a lost peer from other
// faults, which give kError.
Status opError(std::string_view op, std::string_view remote, int err) {
  auto code = peerGone(err) ? Status::Code::kClosed : Status::Code::kError;
  return Status(code, fmt::format("{} {}: {}", op, remote, ErrnoText(err)));
}

Status closedConnError(std::string_view op, std::string_view remote) {
  return Status(Status::Code::kClosed, fmt::format("{} {}: {}", op, remote, kClosedConnText));
}

Status timeoutError(std::string_view op, std::string_view remote) {
  return Status(Status::Code::kTimeout, fmt::format("{} {}: {}", op, remote, kTimeoutText));
}

enum class Wait { kReady, kTimeout, kError };

// Waits until `fd` is ready for `events` or `deadline` passes. Hang-ups and
// socket errors count as ready: the next call on the socket reports them.
// A failure of the wait itself leaves its errno value in `err`.
Wait waitReady(SocketHandle fd, short events, Clock::time_point deadline, int& err) {
  for (;;) {
    int ms = -1;
    if (deadline != Clock::time_point::max()) {
      auto left = deadline - Clock::now();
      if (left <= nanoseconds::zero()) return Wait::kTimeout;
      // Rounded up so that a wait never ends just before the deadline and spins.
      auto left_ms = std::chrono::ceil<milliseconds>(left).count();
      // INT_MAX milliseconds is about 24.8 days; a later deadline is reached in several rounds of
      // the loop. With 300 microseconds left the wait is 1 ms, not 0.
      ms = static_cast<int>(std::min<int64_t>(left_ms, INT_MAX));
    }
    int n = platform::WaitSocket(fd, events, ms, err);
    if (n > 0) return Wait::kReady;
    // Zero means the wait ran out. The loop then asks the clock again instead of reporting a
    // time-out itself, which covers a wait that was capped above.
    if (n < 0) return Wait::kError;
  }
}

// A connection's stored handle as the platform's socket type.
SocketHandle handle(std::intptr_t fd) { return static_cast<SocketHandle>(fd); }

bool expired(Clock::time_point deadline) {
  return deadline != Clock::time_point::max() && Clock::now() >= deadline;
}

// "ip:port", with IPv6 addresses in brackets.
std::string formatAddr(const sockaddr* sa, socklen_t len) {
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  if (::getnameinfo(sa, len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  if (sa->sa_family == AF_INET6) return fmt::format("[{}]:{}", host, serv);
  return fmt::format("{}:{}", host, serv);
}

struct Endpoint {
  // A copy with room for any address family, since the list from getaddrinfo is freed before the
  // endpoints are used.
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = 0;
  std::string text;
};

// Collects the addresses of a getaddrinfo answer and frees it.
std::vector<Endpoint> takeEndpoints(addrinfo* res) {
  std::vector<Endpoint> out;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    // Skips an address that would overrun the memcpy below.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint e;
    std::memcpy(&e.addr, ai->ai_addr, ai->ai_addrlen);
    e.len = ai->ai_addrlen;
    e.family = ai->ai_family;
    e.text = formatAddr(ai->ai_addr, ai->ai_addrlen);
    out.push_back(std::move(e));
  }
  ::freeaddrinfo(res);
  return out;
}

// A name lookup running on a thread of its own, so that a slow resolver can
// be abandoned at the deadline. The thread and the waiter share this record;
// whichever leaves last frees it (and the answer, if nobody took it).
struct Lookup {
  // Host, port and hints are filled in before the thread starts and only read afterwards, so they
  // need no lock.
  std::string host;
  std::string port;
  addrinfo hints{};

  Mutex mu;
  CondVar cv;
  // Set together with rc, sys_errno and res, which mean nothing until it is true.
  bool done TW_GUARDED_BY(mu) = false;
  // Set by the waiter when it gives up; the thread then frees its answer instead of storing it.
  bool abandoned TW_GUARDED_BY(mu) = false;
  int rc TW_GUARDED_BY(mu) = 0;
  // errno belongs to one thread, so the lookup thread hands its value over here. It counts only
  // when rc is EAI_SYSTEM.
  int sys_errno TW_GUARDED_BY(mu) = 0;
  addrinfo* res TW_GUARDED_BY(mu) = nullptr;
};

Status lookupError(const std::string& name, int rc, int sys_errno) {
  std::string why;
  switch (rc) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      why = "no such host";
      break;
#ifdef EAI_SYSTEM
    case EAI_SYSTEM:
      why = ErrnoText(sys_errno);
      break;
#endif
    default:
      why = platform::LookupErrorText(rc);
  }
  return Errorf("lookup {}: {}", name, why);
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Resolves host and port for `network` ("tcp" or "udp"), giving up at
// `deadline`. An empty host means this machine's loopback address.
Result<std::vector<Endpoint>> resolve(std::string_view network, std::string_view addr,
                                      Clock::time_point deadline) {
  std::string host, port;
  TW_RETURN_IF_ERROR(SplitHostPort(addr, host, port));
  if (port.empty()) port = "0";
  // The length test comes first, so std::stoi sees at most five digits and cannot overflow:
  // "123456" fails on length, "70000" on value. A name such as "http" is left to getaddrinfo.
  if (allDigits(port) && (port.size() > 5 || std::stoi(port) > 65535)) {
    return Errorf("address {}: invalid port", addr);
  }

  platform::StartSockets();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // A fixed socket type makes getaddrinfo list each address once instead of once per type.
  hints.ai_socktype = network == "tcp" ? SOCK_STREAM : SOCK_DGRAM;
  const char* node = host.empty() ? nullptr : host.c_str();

  // Literal addresses need no resolver and no thread.
  addrinfo numeric = hints;
  // With this flag getaddrinfo refuses anything but a literal address with EAI_NONAME, without
  // asking a resolver. That code is therefore the cue to go on to the thread below; any other
  // failure is final.
  numeric.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  int rc = node == nullptr ? ::getaddrinfo(nullptr, port.c_str(), &hints, &res)
                           : ::getaddrinfo(node, port.c_str(), &numeric, &res);
  if (rc == 0) return takeEndpoints(res);
  if (rc == EAI_SERVICE) return Errorf("lookup {}/{}: unknown port", network, port);
  if (node == nullptr || rc != EAI_NONAME) return lookupError(host, rc, errno);

  auto job = std::make_shared<Lookup>();
  job->host = host;
  job->port = port;
  job->hints = hints;
  try {
    // The lambda copies job, so the record outlives this function if the wait below gives up.
    std::thread([job] {
      addrinfo* answer = nullptr;
      // Runs without the lock; holding it would keep the waiter from leaving at its deadline.
      int code = ::getaddrinfo(job->host.c_str(), job->port.c_str(), &job->hints, &answer);
      // Saved before the lock is taken, which could change errno.
      int saved_errno = errno;
      MutexLock lock(job->mu);
      if (job->abandoned) {
        if (code == 0) ::freeaddrinfo(answer);
        return;
      }
      job->done = true;
      job->rc = code;
      job->sys_errno = saved_errno;
      job->res = answer;
      job->cv.NotifyAll();
    }).detach();
  } catch (const std::system_error& e) {
    return Errorf("lookup {}: {}", host, e.what());
  }

  MutexLock lock(job->mu);
  // With no deadline the wait ends when the lookup does: getaddrinfo itself
  // gives up after the resolver's own time-outs.
  if (!job->cv.WaitUntil(job->mu, deadline, [&] {
        job->mu.AssertHeld();
        return job->done;
      })) {
    // The wait returns the predicate's last value, so an answer that arrives just at the deadline
    // is still used. The flag is set under the lock the thread takes, so exactly one side sees to
    // the answer.
    job->abandoned = true;
    return Status(Status::Code::kTimeout, fmt::format("lookup {}: {}", host, kTimeoutText));
  }
  if (job->rc == EAI_SERVICE) return Errorf("lookup {}/{}: unknown port", network, port);
  if (job->rc != 0) return lookupError(host, job->rc, job->sys_errno);
  // Taken out of the record, because takeEndpoints frees the list.
  addrinfo* answer = std::exchange(job->res, nullptr);
  return takeEndpoints(answer);
}

Clock::time_point deadlineAfter(nanoseconds timeout) {
  // A zero or negative time-out means no deadline.
  if (timeout <= nanoseconds::zero()) return Clock::time_point::max();
  auto now = Clock::now();
  // Compares with the room left on the clock instead of adding first, since now plus a huge
  // time-out such as nanoseconds::max() would overflow.
  if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

// Opens a non-blocking socket to `e` and connects it by `deadline`.
Result<SocketHandle> connectOne(std::string_view network, int socktype, const Endpoint& e,
                                Clock::time_point deadline) {
  std::string op = fmt::format("dial {}", network);
  int err = 0;
  SocketHandle fd = platform::OpenSocket(e.family, socktype, err);
  if (fd == platform::kNoSocket) return Errorf("{} {}: socket: {}", op, e.text, ErrnoText(err));
  // Every failure after the socket is open goes through here, so the descriptor is closed; on
  // success it passes to the caller.
  auto fail = [&](Status st) -> Result<SocketHandle> {
    platform::CloseSocket(fd);
    return st;
  };
  // For UDP, connecting sends nothing and only fixes the peer, so a successful dial does not show
  // that anyone listens there.
  int rc = platform::StartConnect(fd, reinterpret_cast<const sockaddr*>(&e.addr), e.len);
  if (rc != 0 && rc != EINPROGRESS) {
    return fail(Errorf("{} {}: connect: {}", op, e.text, ErrnoText(rc)));
  }
  if (rc != 0) {
    switch (waitReady(fd, platform::kWaitWrite, deadline, err)) {
      case Wait::kTimeout:
        return fail(timeoutError(op, e.text));
      case Wait::kError:
        return fail(Errorf("{} {}: poll: {}", op, e.text, ErrnoText(err)));
      case Wait::kReady:
        break;
    }
    // Ready does not mean connected: a refused connect also ends the wait, and its error is
    // fetched here.
    err = platform::PendingError(fd);
    if (err != 0) return fail(Errorf("{} {}: connect: {}", op, e.text, ErrnoText(err)));
  }
  return fd;
}

// Tries each resolved address in turn, as Go's dialer does, and returns the
// first error when none connects.
Result<std::pair<SocketHandle, std::string>> dial(std::string_view network, std::string_view addr,
                                                  nanoseconds timeout) {
  // One deadline covers the lookup and all attempts, so time spent resolving is taken from the
  // connects.
  auto deadline = deadlineAfter(timeout);
  auto endpoints = resolve(network, addr, deadline);
  if (!endpoints) return Wrap(fmt::format("dial {}", network), endpoints.error());
  if (endpoints->empty()) {
    return Errorf("dial {}: lookup {}: no suitable address found", network, addr);
  }
  int socktype = network == "tcp" ? SOCK_STREAM : SOCK_DGRAM;
  Status first;
  for (size_t i = 0; i < endpoints->size(); ++i) {
    const Endpoint& e = (*endpoints)[i];
    auto attempt_deadline = deadline;
    if (deadline != Clock::time_point::max()) {
      auto left = deadline - Clock::now();
      // Divides the time left by the addresses still to try: with 9 s and three addresses the
      // first gets 3 s, and what it does not use goes to the others. With 3 s and three, the share
      // of 1 s is raised to 2 s; if that runs out, the second gets the last 1 s and the third is
      // not tried.
      auto share = left / static_cast<int64_t>(endpoints->size() - i);
      if (share < kMinAttemptTime) share = std::min<Clock::duration>(kMinAttemptTime, left);
      attempt_deadline = Clock::now() + share;
    }
    auto fd = connectOne(network, socktype, e, attempt_deadline);
    if (fd) return std::make_pair(*fd, e.text);
    if (first.ok()) first = fd.error();
    if (expired(deadline)) break;
  }
  // Holds an error by now: the list was not empty, and the loop ends early only after a failed
  // attempt.
  return first;
}

}  // namespace

Status SplitHostPort(std::string_view addr, std::string& host, std::string& port) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  auto addrErr = [&](std::string_view why) {
    if (addr.empty()) return Error(std::string(why));
    return Errorf("address {}: {}", addr, why);
  };
  // Cleared first, so both are empty after an error. addr must not be a view into host or port.
  host.clear();
  port.clear();
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return addrErr(kMissingPort);

  size_t j = 0, k = 0;  // where '[' resp. ']' may no longer appear
  std::string_view h;
  // "[::1]:27015" has its last colon at 5, right after the bracket at 4, and gives "::1" and
  // "27015". "::1:80" has no brackets and is refused, as its host part holds colons.
  if (addr[0] == '[') {
    size_t end = addr.find(']');
    if (end == std::string_view::npos) return addrErr("missing ']' in address");
    if (end + 1 == addr.size()) return addrErr(kMissingPort);
    if (end + 1 != colon) {
      // "[::1]:80:90" has a colon after the bracket that is not the last one; "[::1]80" has none
      // there and so no port.
      return addrErr(addr[end + 1] == ':' ? kTooManyColons : kMissingPort);
    }
    h = addr.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    h = addr.substr(0, colon);
    if (h.find(':') != std::string_view::npos) return addrErr(kTooManyColons);
  }
  // The searches start past the brackets already accepted, so they find only stray ones.
  if (addr.find('[', j) != std::string_view::npos) return addrErr("unexpected '[' in address");
  if (addr.find(']', k) != std::string_view::npos) return addrErr("unexpected ']' in address");
  host = std::string(h);
  port = std::string(addr.substr(colon + 1));
  return Status();
}

// ---- TCP ----

Result<std::unique_ptr<TcpConn>> TcpConn::Dial(std::string_view addr, nanoseconds timeout) {
  auto r = dial("tcp", addr, timeout);
  if (!r) return r.error();
  auto [fd, remote] = std::move(*r);
  // Turns off Nagle's algorithm, so a small write goes out without waiting for earlier data to be
  // acknowledged. A failure is ignored, as the connection works without it.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return std::unique_ptr<TcpConn>(new TcpConn(static_cast<intptr_t>(fd), std::move(remote)));
}

// A destructor has nobody to tell of a failed close.
TcpConn::~TcpConn() { (void)Close(); }

// After an error a part of bytes may already be sent, and the count is not reported, so a caller
// cannot resume the write. On an open connection an empty text succeeds at once.
Status TcpConn::WriteAll(std::string_view bytes) {
  if (fd_ < 0) return closedConnError("write tcp", remote_);
  size_t done = 0;
  while (done < bytes.size()) {
    // Checked before each attempt, so a peer that takes a few bytes at a time cannot stretch the
    // write beyond the deadline.
    if (expired(write_deadline_)) return timeoutError("write tcp", remote_);
    int err = 0;
    int64_t n = platform::SendSome(handle(fd_), bytes.data() + done, bytes.size() - done, err);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (err != EAGAIN && err != EWOULDBLOCK) return opError("write tcp", remote_, err);
    switch (waitReady(handle(fd_), platform::kWaitWrite, write_deadline_, err)) {
      case Wait::kTimeout:
        return timeoutError("write tcp", remote_);
      case Wait::kError:
        return opError("write tcp", remote_, err);
      case Wait::kReady:
        break;
    }
  }
  return Status();
}

Status TcpConn::ReadFull(char* buf, size_t n) {
  if (fd_ < 0) return closedConnError("read tcp", remote_);
  size_t got = 0;
  while (got < n) {
    if (expired(read_deadline_)) return timeoutError("read tcp", remote_);
    int err = 0;
    int64_t r = platform::ReceiveSome(handle(fd_), buf + got, n - got, err);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    // The peer has closed its side. Before the first byte this is "EOF"; after 5 of 12 bytes it is
    // "unexpected EOF", so a caller can tell a clean end from a cut message.
    if (r == 0) {
      return Status(Status::Code::kClosed, got == 0 ? "EOF" : "unexpected EOF");
    }
    if (err != EAGAIN && err != EWOULDBLOCK) return opError("read tcp", remote_, err);
    switch (waitReady(handle(fd_), platform::kWaitRead, read_deadline_, err)) {
      case Wait::kTimeout:
        return timeoutError("read tcp", remote_);
      case Wait::kError:
        return opError("read tcp", remote_, err);
      case Wait::kReady:
        break;
    }
  }
  return Status();
}

Status TcpConn::Close() {
  // A second Close, such as the destructor's after an explicit one, does nothing and succeeds.
  if (fd_ < 0) return Status();
  auto fd = static_cast<SocketHandle>(std::exchange(fd_, -1));
  // The descriptor is gone even when close reports an error, so it is never
  // closed twice.
  if (int err = platform::CloseSocket(fd); err != 0) return opError("close tcp", remote_, err);
  return Status();
}

// ---- UDP ----

Result<std::unique_ptr<UdpConn>> UdpConn::Dial(std::string_view addr, nanoseconds timeout) {
  auto r = dial("udp", addr, timeout);
  if (!r) return r.error();
  auto [fd, remote] = std::move(*r);
  return std::unique_ptr<UdpConn>(new UdpConn(static_cast<intptr_t>(fd), std::move(remote)));
}

UdpConn::~UdpConn() { (void)Close(); }

Status UdpConn::Send(std::string_view datagram) {
  if (fd_ < 0) return closedConnError("write udp", remote_);
  for (;;) {
    if (expired(deadline_)) return timeoutError("write udp", remote_);
    int err = 0;
    int64_t n = platform::SendSome(handle(fd_), datagram.data(), datagram.size(), err);
    // A datagram goes out as one unit, so there is no remainder to loop over as in WriteAll; an
    // empty one is sent too.
    if (n >= 0) return Status();
    if (err != EAGAIN && err != EWOULDBLOCK) return opError("write udp", remote_, err);
    switch (waitReady(handle(fd_), platform::kWaitWrite, deadline_, err)) {
      case Wait::kTimeout:
        return timeoutError("write udp", remote_);
      case Wait::kError:
        return opError("write udp", remote_, err);
      case Wait::kReady:
        break;
    }
  }
}

Result<size_t> UdpConn::Receive(char* buf, size_t cap) {
  if (fd_ < 0) return closedConnError("read udp", remote_);
  for (;;) {
    if (expired(deadline_)) return timeoutError("read udp", remote_);
    // Without MSG_TRUNC the kernel cuts a longer datagram to `cap` and drops the rest.
    int err = 0;
    int64_t n = platform::ReceiveSome(handle(fd_), buf, cap, err);
    // Zero is an empty datagram here, not the end of a stream as in ReadFull.
    if (n >= 0) return static_cast<size_t>(n);
    if (err != EAGAIN && err != EWOULDBLOCK) return opError("read udp", remote_, err);
    switch (waitReady(handle(fd_), platform::kWaitRead, deadline_, err)) {
      case Wait::kTimeout:
        return timeoutError("read udp", remote_);
      case Wait::kError:
        return opError("read udp", remote_, err);
      case Wait::kReady:
        break;
    }
  }
}

Status UdpConn::Close() {
  if (fd_ < 0) return Status();
  // As for TCP, fd_ becomes -1 before the close, so later calls to Send and Receive report a
  // closed connection.
  auto fd = static_cast<SocketHandle>(std::exchange(fd_, -1));
  if (int err = platform::CloseSocket(fd); err != 0) return opError("close udp", remote_, err);
  return Status();
}

}  // namespace tw::net
