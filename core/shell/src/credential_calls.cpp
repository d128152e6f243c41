#include "credential_calls.hpp"

#include <fmt/format.h>

namespace parlune::shell::detail {

namespace {

// The key is the shell's, so a page cannot read or overwrite any other secret of the store.
constexpr std::string_view kClientTokenKey = "sign-in-client-token";
// Far above the few kilobytes a client token takes, and low enough that a page cannot fill the store.
constexpr std::size_t kClientTokenLimit = 16 * 1024;

using StoreCall = std::move_only_function<Result<Json>(CredentialStore&)>;

Result<Json> null_or_error(Result<void> done) {
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

Result<StoreCall> get_client_token(const Invocation&) {
  return StoreCall([](CredentialStore& store) -> Result<Json> {
    auto token = store.get(kClientTokenKey);
    if (!token) return std::unexpected(token.error());
    return *token ? Json(**token) : Json(nullptr);
  });
}

Result<StoreCall> set_client_token(const Invocation& call) {
  auto token = arg_string(call, "token");
  if (!token) return std::unexpected(token.error());
  if (token->size() > kClientTokenLimit)
    return std::unexpected(invalid_argument(call, "token", fmt::format("longer than {} bytes", kClientTokenLimit)));
  // The store keeps C strings: a NUL would cut the token short without a word.
  if (token->find('\0') != std::string::npos)
    return std::unexpected(invalid_argument(call, "token", "holds a NUL character"));
  return StoreCall([token = std::move(*token)](CredentialStore& store) {
    return null_or_error(store.set(kClientTokenKey, token));
  });
}

Result<StoreCall> delete_client_token(const Invocation&) {
  return StoreCall([](CredentialStore& store) { return null_or_error(store.remove(kClientTokenKey)); });
}

using Operation = Result<StoreCall> (*)(const Invocation&);

const std::pair<std::string_view, Operation> kOperations[] = {
    {"plugin:credentials|get_client_token", get_client_token},
    {"plugin:credentials|set_client_token", set_client_token},
    {"plugin:credentials|delete_client_token", delete_client_token},
};

Operation find_operation(std::string_view name) {
  for (const auto& [known, operation] : kOperations)
    if (known == name) return operation;
  return nullptr;
}

}  // namespace

bool is_credential_call(std::string_view operation) { return find_operation(operation) != nullptr; }

void CredentialCalls::run(const Invocation& call, std::shared_ptr<CredentialStore> store, Responder responder) {
  Operation operation = find_operation(call.command);
  if (!operation) return responder.reject(fmt::format("command {} not found", call.command));
  if (!store) return responder.reject(fmt::format("{} is not available", call.command));
  auto body = operation(call);
  if (!body) return responder.reject(body.error().message);
  post([store = std::move(store), responder = std::move(responder), body = std::move(*body)]() mutable {
    auto answer = body(*store);
    if (answer)
      responder.resolve(*answer);
    else
      responder.reject(answer.error().message);
  });
}

void CredentialCalls::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    // Dropped, a task's responder refuses its call.
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
  }
  ready_.notify_one();
}

void CredentialCalls::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void CredentialCalls::stop() {
  std::deque<Task> dropped;
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
    worker = std::move(worker_);
  }
  ready_.notify_all();
  // Each store call ends within its own time limit, so this wait is bounded.
  if (worker.joinable()) worker.join();
}

}  // namespace parlune::shell::detail
