#pragma once
// The main page's calls of the credential store ("plugin:credentials|..."): the one secret a page
// may keep, the sign-in service's client token. Private to the shell.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "parlune/shell/facilities.hpp"
#include "parlune/shell/invoke.hpp"

namespace parlune::shell::detail {

// Whether `operation` is one of the credential store's calls.
bool is_credential_call(std::string_view operation);

// Runs the store's calls on a thread that the application owns: the store may wait on the session
// bus, which must not hold the main thread. They run one at a time in the order the page made them,
// so that a later token is never overwritten by an earlier one.
class CredentialCalls {
 public:
  CredentialCalls() = default;
  CredentialCalls(const CredentialCalls&) = delete;
  CredentialCalls& operator=(const CredentialCalls&) = delete;
  ~CredentialCalls() { stop(); }

  // Answers `responder` from the worker; arguments the store cannot take are refused at once.
  void run(const Invocation& call, std::shared_ptr<CredentialStore> store, Responder responder);
  // Refuses the calls still queued, waits for the one under way (each store call is bounded) and
  // ends the worker. Later calls are refused at once.
  void stop();

 private:
  using Task = std::move_only_function<void()>;
  void post(Task task);
  void work();

  std::mutex mutex_;  // guards the three members below
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread worker_;  // started by the first call
};

}  // namespace parlune::shell::detail
