// Unbounded many-producer, one-consumer FIFO channel. Sending never blocks;
// the channel closes for the receiver once every sender is gone.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sorrelvane {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace channel_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(const Sender& other) : Sender(other.shared_) {}
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->ready.notify_all();
  }

  // False when the receiver is gone; the message is dropped.
  bool send(T message) const {
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->queue.push_back(std::move(message));
    }
    shared_->ready.notify_one();
    return true;
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) = default;
  Receiver& operator=(Receiver&&) = default;
  ~Receiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->queue.clear();
  }

  // Blocks for the next message; nothing once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    if (shared_->queue.empty()) return std::nullopt;
    T message = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return message;
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace sorrelvane
