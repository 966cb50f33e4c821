#pragma once
// The accepting side shared by the fake provider and the fake proxy: a listening socket on
// 127.0.0.1, a thread that accepts, and one thread per connection.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo::fake::detail {

class LoopbackServer {
 public:
  // Serves one connection on a thread of its own and ends with close_connection(fd).
  // `connection` numbers the connections from 1 in the order they were accepted.
  using Handler = std::function<void(int fd, std::uint64_t connection)>;

  // Listens on 127.0.0.1:port (0 picks a free port); throws std::runtime_error on failure.
  explicit LoopbackServer(std::uint16_t port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Starts accepting; once, when everything the handler uses is ready.
  void start(Handler handler);

  std::uint16_t port() const { return port_; }
  bool stopping() const { return stopping_.load(); }
  std::uint64_t accepted() const { return accepted_.load(); }
  int open_connections() const { return open_.load(); }

  // Stops accepting, shuts every open connection down, joins the threads and closes the
  // listening socket. `on_stopping` runs once the stop is visible to the handlers and before
  // the joins, to wake handlers that wait. Idempotent.
  void stop(const std::function<void()>& on_stopping = {});

  // Forgets a connection its handler is done with and closes it, with a TCP reset when asked.
  void close_connection(int fd, bool reset = false);

 private:
  void accept_loop();

  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  Handler handler_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> accepted_{0};
  std::atomic<int> open_{0};
  std::mutex mu_;
  std::vector<int> client_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace kivo::fake::detail
