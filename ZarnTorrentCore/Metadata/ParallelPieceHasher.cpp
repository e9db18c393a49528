#include "ZarnTorrentCore/Metadata/ParallelPieceHasher.h"

#include <algorithm>

namespace zarn {

ParallelPieceHasher::ParallelPieceHasher(std::size_t threads, std::size_t maxInFlight, std::size_t pieceLength)
    : maxInFlight_(std::max<std::size_t>(maxInFlight, 1)), pieceLength_(pieceLength) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) workers_.emplace_back([this] { work(); });
}

ParallelPieceHasher::~ParallelPieceHasher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  jobReady_.notify_all();
  for (auto& worker : workers_) worker.join();
}

Bytes ParallelPieceHasher::takeBuffer() {
  std::unique_lock lock(mutex_);
  slotFree_.wait(lock, [&] { return inFlight_ < maxInFlight_; });
  ++inFlight_;
  Bytes buffer;
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  buffer.resize(pieceLength_);
  return buffer;
}

void ParallelPieceHasher::submit(Bytes piece) {
  {
    std::lock_guard lock(mutex_);
    jobs_.emplace_back(submitted_++, std::move(piece));
    digests_.resize(submitted_);
    done_.resize(submitted_, false);
  }
  jobReady_.notify_one();
}

std::size_t ParallelPieceHasher::completedPrefix() {
  std::lock_guard lock(mutex_);
  while (prefix_ < submitted_ && done_[prefix_]) ++prefix_;
  return prefix_;
}

Bytes ParallelPieceHasher::finish() {
  std::unique_lock lock(mutex_);
  slotFree_.wait(lock, [&] { return hashed_ == submitted_; });
  Bytes out;
  out.reserve(digests_.size() * 20);
  for (const auto& digest : digests_) out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

void ParallelPieceHasher::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    jobReady_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    auto [index, piece] = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    SHA1Digest digest = sha1(piece);
    lock.lock();
    digests_[index] = digest;
    done_[index] = true;
    ++hashed_;
    spare_.push_back(std::move(piece));
    --inFlight_;
    slotFree_.notify_all();
  }
}

}  // namespace zarn
