// Routing a page's invoke to its command and answering it exactly once.
#include "kivo/desktop/commands/dispatcher.hpp"

#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace kivo::desktop {
namespace {

const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> all;
    for (auto group : {settings_command_entries(), data_command_entries(), window_command_entries(),
                       autostart_command_entries(), run_command_entries(),
                       write_back_command_entries(), desktop_command_entries()}) {
      all.insert(all.end(), group.begin(), group.end());
    }
    return all;
  }();
  return table;
}

void answer(Responder& responder, Reply reply) {
  if (reply) {
    responder.resolve_json(std::move(*reply));
  } else {
    responder.reject_text(reply.error());
  }
}

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : command_table()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Runs jobs one after another on the task pool: at most one job of this queue runs at a time,
// in the order they were queued, without a thread of its own while there is nothing to do.
class InvokeHandler::OrderedQueue : public std::enable_shared_from_this<OrderedQueue> {
 public:
  explicit OrderedQueue(TaskPool& pool) : pool_(pool) {}

  void push(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (draining_) return;
      draining_ = true;
    }
    pool_.spawn([self = shared_from_this()] { self->drain(); });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
          draining_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // A job that fails unexpectedly ends only itself: its Responder, dropped unanswered,
      // rejects the page's call; the queue goes on with the next.
      try {
        job();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "kivo: %s\n", e.what());
      }
    }
  }

  TaskPool& pool_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool draining_ = false;
};

InvokeHandler::InvokeHandler(AppHandle app, std::shared_ptr<SettingsFollowUp> follow_up)
    : app_(std::move(app)),
      follow_up_(std::move(follow_up)),
      ordered_(std::make_shared<OrderedQueue>(app_.pool())) {}

InvokeHandler::~InvokeHandler() = default;

bool InvokeHandler::has_command(std::string_view command) const {
  return find_command(command) != nullptr;
}

void InvokeHandler::dispatch(CommandRequest request, Responder responder) {
  const CommandEntry* entry = find_command(request.command);
  if (entry == nullptr) {
    // The shell asks has_command first; answer anyway rather than leave the page waiting.
    responder.reject_text("command " + request.command + " not found");
    return;
  }
  // The call travels to its thread whole; the Responder answers once, or rejects when a
  // failure drops it unanswered.
  struct Pending {
    AppHandle app;
    std::shared_ptr<SettingsFollowUp> follow_up;
    const CommandEntry* entry;  // of the table, which lives as long as the program
    CommandRequest request;
    Responder responder;
  };
  auto pending = std::make_shared<Pending>(
      Pending{app_, follow_up_, entry, std::move(request), std::move(responder)});
  auto job = [pending] {
    const CommandCall call{pending->app, pending->request, *pending->follow_up,
                           pending->entry->arguments};
    answer(pending->responder, pending->entry->run(call));
  };
  switch (entry->where) {
    case RunOn::Main:
      job();
      break;
    case RunOn::Ordered:
      ordered_->push(std::move(job));
      break;
    case RunOn::Pool:
      app_.pool().spawn(std::move(job));
      break;
  }
}

}  // namespace kivo::desktop
