#include "launcher/server_poller.h"

#include <condition_variable>
#include <mutex>

namespace norvane::launcher {

struct ServerPoller::Shared {
  std::vector<ServerEntry> servers;
  Query query;
  Notify notify;
  std::chrono::milliseconds interval;

  mutable std::mutex lock;  // guards everything below
  std::condition_variable changed;
  bool stopping = false;
  bool active = true;
  unsigned long long wakeups = 0;  // raised when every thread should query now
  std::vector<std::optional<QueryResult>> results;
};

ServerPoller::ServerPoller(std::vector<ServerEntry> servers, Query query, Notify notify,
                           std::chrono::milliseconds interval)
    : shared_(std::make_shared<Shared>()) {
  shared_->results.resize(servers.size());
  shared_->servers = std::move(servers);
  shared_->query = std::move(query);
  shared_->notify = std::move(notify);
  shared_->interval = interval;
}

ServerPoller::~ServerPoller() {
  stop();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.detach();
  }
}

void ServerPoller::start() {
  if (!threads_.empty()) return;
  for (size_t i = 0; i < shared_->servers.size(); ++i) threads_.emplace_back(&ServerPoller::pollOne, shared_, i);
}

void ServerPoller::setActive(bool active) {
  {
    std::lock_guard<std::mutex> g(shared_->lock);
    if (shared_->active == active) return;
    shared_->active = active;
    if (active) ++shared_->wakeups;
  }
  shared_->changed.notify_all();
}

void ServerPoller::stop() {
  {
    std::lock_guard<std::mutex> g(shared_->lock);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
}

void ServerPoller::stopAndWait() {
  stop();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

std::optional<QueryResult> ServerPoller::latest(size_t index) const {
  std::lock_guard<std::mutex> g(shared_->lock);
  if (index >= shared_->results.size()) return std::nullopt;
  return shared_->results[index];
}

size_t ServerPoller::size() const { return shared_->servers.size(); }

// The body of one server's thread.
void ServerPoller::pollOne(std::shared_ptr<Shared> shared, size_t index) {
  const ServerEntry server = shared->servers[index];
  for (;;) {
    {
      std::unique_lock<std::mutex> g(shared->lock);
      shared->changed.wait(g, [&] { return shared->stopping || shared->active; });
      if (shared->stopping) return;
    }
    QueryResult result = shared->query(server);
    unsigned long long seen;
    {
      std::lock_guard<std::mutex> g(shared->lock);
      if (shared->stopping) return;
      shared->results[index] = std::move(result);
      seen = shared->wakeups;
    }
    shared->notify(index);
    std::unique_lock<std::mutex> g(shared->lock);
    shared->changed.wait_for(g, shared->interval, [&] { return shared->stopping || shared->wakeups != seen; });
    if (shared->stopping) return;
  }
}

}  // namespace norvane::launcher
