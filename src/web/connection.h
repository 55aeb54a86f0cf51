#pragma once

// One accepted connection of the HTTP server and its request loop: reads
// requests one after another, has each planned and handled where its plan
// says (the slow pool, the workers or the connection's own strand), writes
// the answers, and carries an event stream once a handler has started one.
// The time-outs, limits and error answers are those of http_server.h.
//
// The HttpServer makes each one when it accepts and keeps a weak reference;
// the connection's own coroutines keep it alive. Everything runs on the
// connection's strand, the handlers excepted; Start is called once, from the
// accept strand, and Executor from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "web/http_server_options.h"
#include "web/http_types.h"
#include "web/slow_queue.h"
#include "web/stream_writer.h"

namespace tw::web {

// What the HttpServer shares with every connection; it outlives them all.
struct ConnectionShared {
  const HttpServerOptions& options;
  const Handler& handler;
  // Where blocking handlers run.
  boost::asio::any_io_executor workers;
  // Hands a slow request to the slow pool's queue; the job runs or is
  // refused later, on another thread.
  std::function<void(SlowJob)> queue_slow;
  // Shutdown began: accept nothing, keep nothing alive.
  const std::atomic<bool>& stopping;
  // Called from the destructor of the connection with that id.
  std::function<void(uint64_t)> ended;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(const ConnectionShared& shared, boost::asio::ip::tcp::socket socket, uint64_t id);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts the request loop on the connection's strand.
  static void Start(std::shared_ptr<Connection> c);

  // The connection's strand.
  boost::asio::any_io_executor Executor() { return stream_.get_executor(); }

  // Strand: closes the connection if it is idle (waiting for a request to
  // begin, or lingering after the last answer).
  void CloseIfIdle();
  // Strand: closes the connection whatever it is doing, an open event stream
  // included.
  void Close();

 private:
  using SteadyClock = std::chrono::steady_clock;

  // One request read from a connection, with its route's options.
  struct Incoming {
    Request req;
    RouteOptions plan;
    bool unread = false;  // Part of the request is still on the wire.
    bool keep_alive = false;
  };

  // Ends a stream however the request loop is left.
  struct EndStreamOnExit {
    std::shared_ptr<StreamWriter> stream;
    ~EndStreamOnExit() {
      if (stream) stream->End();
    }
  };

  static boost::asio::awaitable<void> serveConn(std::shared_ptr<Connection> c);
  // Reads and answers requests one after another until the connection ends.
  static boost::asio::awaitable<void> serveRequests(std::shared_ptr<Connection> c);
  // Waits, idle, for the next request's first bytes; false when the
  // connection is to end. A request after the first starts its clock here.
  boost::asio::awaitable<bool> awaitRequest(boost::beast::flat_buffer& buf, bool first,
                                            SteadyClock::time_point& start);
  // Reads a request's head, plans it and reads its body; nullopt when the
  // connection is to end (a malformed request has been answered).
  boost::asio::awaitable<std::optional<Incoming>> readRequest(boost::beast::flat_buffer& buf,
                                                              SteadyClock::time_point start);
  // Runs the handler where the plan says: the slow pool, the workers or
  // right here on the strand.
  boost::asio::awaitable<void> dispatch(const RouteOptions& plan, Request& req, Response& resp);
  boost::asio::awaitable<void> answerError(const Request& req, int status,
                                           std::string_view message);
  boost::asio::awaitable<bool> writeAnswer(const Request& req, Response& resp, bool keep_alive);
  static boost::asio::awaitable<void> runStream(std::shared_ptr<Connection> c, const Request& req,
                                                Response& resp,
                                                std::shared_ptr<StreamWriter> stream);
  boost::asio::awaitable<void> closeConn(bool linger);
  static boost::asio::awaitable<void> watchClient(std::shared_ptr<Connection> c,
                                                  std::shared_ptr<StreamWriter> stream);
  void callHandler(Request& req, Response& resp);
  // callHandler as a coroutine, to be spawned on the executor that is to run
  // the handler.
  boost::asio::awaitable<void> callHandlerThere(Request& req, Response& resp);
  boost::asio::awaitable<void> callSlow(const RouteOptions& plan, Request& req, Response& resp);

  // The start of callSlow's wait: hands the request to the slow pool's queue
  // with the means to resume the request loop once the job has run or been
  // refused. A named type rather than a lambda, because it is kept in the
  // coroutine's frame.
  struct QueueSlow {
    Connection& c;
    const RouteOptions& plan;
    Request& req;
    Response& resp;
    const std::function<int64_t()>& rank;
    template <typename ResumeHandler>
    void operator()(ResumeHandler handler) const;
  };

  const ConnectionShared& shared_;
  const uint64_t id_;
  boost::beast::tcp_stream stream_;
  std::string remote_;
  SteadyClock::time_point accepted_;
  bool idle_ = false;  // Waiting for a request to begin, or lingering after the last answer.
};

}  // namespace tw::web
