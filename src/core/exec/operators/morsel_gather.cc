#include "core/exec/operators/morsel_gather.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

namespace tessarn {

namespace {

// How often the calling thread, while it waits for a helper's morsel, polls the interrupt.
constexpr std::chrono::milliseconds kPollInterval{20};

}  // namespace

MorselGatherOperator::MorselGatherOperator(std::vector<Copy> copies, Interrupt* interrupt,
                                           std::unique_ptr<Interrupt> helper_stop)
    : helper_stop_(std::move(helper_stop)),
      copies_(std::move(copies)),
      interrupt_(interrupt),
      window_(4 * copies_.size()) {}

MorselGatherOperator::~MorselGatherOperator() { stop(); }

bool MorselGatherOperator::can_claim() const {
  return !stopping_ && next_claim_ < morsel_count_ && next_claim_ < next_emit_ + window_;
}

void MorselGatherOperator::start() {
  started_ = true;
  morsels_ = copies_.front().scan->load_morsels();
  morsel_count_ = morsels_->count();
  for (Copy& copy : copies_) copy.scan->read_morsel(morsels_, 0);
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
    next_claim_ = 0;
    next_emit_ = 0;
    ready_.clear();
  }
  cancelled_.store(false, std::memory_order_relaxed);
  if (helper_stop_->stop_requested()) {
    // An Interrupt cannot be withdrawn: a fresh one in its place, where the copies point.
    std::destroy_at(helper_stop_.get());
    std::construct_at(helper_stop_.get());
  }
  const size_t helpers = std::min(copies_.size(), morsel_count_) - (morsel_count_ > 0 ? 1 : 0);
  for (size_t c = 1; c <= helpers; ++c) {
    try {
      helpers_.emplace_back([this, c] { work(c); });
    } catch (const std::system_error&) {
      break;  // no thread to be had: the calling thread runs the rest
    }
  }
}

void MorselGatherOperator::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cancelled_.store(true, std::memory_order_relaxed);
  helper_stop_->request();
  changed_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
  helpers_.clear();
}

MorselGatherOperator::Outcome MorselGatherOperator::run(Copy& copy, size_t morsel) {
  Outcome outcome;
  try {
    copy.scan->read_morsel(morsels_, morsel);
    copy.root->reset();
    while (true) {
      if (cancelled_.load(std::memory_order_relaxed) || (interrupt_ && interrupt_->stop_requested())) {
        outcome.error = OperatorError::execution("Interrupted");
        break;
      }
      OperatorResult next = copy.root->next();
      if (next.is_end()) break;
      if (next.is_error()) {
        outcome.error = next.take_error();
        break;
      }
      outcome.chunks.push_back(next.take_chunk());
    }
  } catch (...) {
    // Handed to the calling thread in morsel order, where it would have been thrown.
    outcome.exception = std::current_exception();
  }
  return outcome;
}

void MorselGatherOperator::work(size_t copy) {
  std::unique_lock lock(mu_);
  while (true) {
    changed_.wait(lock, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      return stopping_ || next_claim_ >= morsel_count_ || can_claim();
    });
    if (!can_claim()) return;  // stopping, or every morsel is claimed
    const size_t morsel = next_claim_++;
    lock.unlock();
    Outcome outcome = run(copies_[copy], morsel);
    lock.lock();
    ready_.emplace(morsel, std::move(outcome));
    changed_.notify_all();
  }
}

OperatorResult MorselGatherOperator::next() {
  if (finished_) return OperatorResult::end();
  if (!started_) start();
  while (true) {
    if (current_position_ < current_.chunks.size()) return std::move(current_.chunks[current_position_++]);
    if (current_.exception || current_.error) {
      finished_ = true;
      stop();
      if (current_.exception) std::rethrow_exception(current_.exception);
      return std::move(*current_.error);
    }
    std::unique_lock lock(mu_);
    if (next_emit_ == morsel_count_) {
      lock.unlock();
      finished_ = true;
      stop();
      return OperatorResult::end();
    }
    // Take the next morsel in order, running unclaimed morsels here while it is not ready.
    while (true) {
      if (auto it = ready_.find(next_emit_); it != ready_.end()) {
        current_ = std::move(it->second);
        current_position_ = 0;
        ready_.erase(it);
        ++next_emit_;
        changed_.notify_all();  // the window moved on
        break;
      }
      if (can_claim()) {
        const size_t morsel = next_claim_++;
        lock.unlock();
        Outcome outcome = run(copies_.front(), morsel);
        if (interrupt_ && interrupt_->stop_requested()) {
          finished_ = true;
          stop();
          return OperatorError::execution("Interrupted");
        }
        lock.lock();
        ready_.emplace(morsel, std::move(outcome));
        continue;
      }
      changed_.wait_for(lock, kPollInterval);
      lock.unlock();
      const bool stop_now = poll(interrupt_);
      lock.lock();
      if (stop_now) {
        lock.unlock();
        finished_ = true;
        stop();
        return OperatorError::execution("Interrupted");
      }
    }
  }
}

void MorselGatherOperator::reset() {
  stop();
  for (Copy& copy : copies_) copy.scan->read_morsel(nullptr, 0);
  copies_.front().root->reset();
  morsels_.reset();
  morsel_count_ = 0;
  current_ = Outcome{};
  current_position_ = 0;
  started_ = false;
  finished_ = false;
}

}  // namespace tessarn
