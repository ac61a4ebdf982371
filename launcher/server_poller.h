// Keeps every server's newest answer fresh in the background: one thread per
// server, all querying at once, each again `interval` after its last answer.
// The window thread never waits for a query; it is told through `notify`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "launcher/a2s_query.h"
#include "launcher/server_list.h"

namespace norvane::launcher {

class ServerPoller {
 public:
  // Runs one query (on a poller thread); must return within its own timeout.
  using Query = std::function<QueryResult(const ServerEntry&)>;
  // Called on a poller thread after server `index` has a new answer.
  using Notify = std::function<void(size_t index)>;

  ServerPoller(std::vector<ServerEntry> servers, Query query, Notify notify, std::chrono::milliseconds interval);
  ServerPoller(const ServerPoller&) = delete;
  ServerPoller& operator=(const ServerPoller&) = delete;
  // Stops without waiting: a query still running ends on its own, and its
  // thread touches nothing of this object.
  ~ServerPoller();

  // Starts the threads; the first queries go out at once.
  void start();
  // While inactive (the window minimised) no new query starts; becoming
  // active again queries every server at once.
  void setActive(bool active);
  // Asks the threads to end after their current query; returns at once.
  void stop();
  // stop(), then waits until every thread has ended.
  void stopAndWait();
  // The newest answer of server `index`, or nullopt before the first one.
  std::optional<QueryResult> latest(size_t index) const;
  size_t size() const;

 private:
  struct Shared;
  static void pollOne(std::shared_ptr<Shared> shared, size_t index);
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};

}  // namespace norvane::launcher
