#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zarn {

// A list whose rows are shared between its copies: copying the list copies pointers, and
// a row is copied only when one copy changes it while another still holds it. A writer
// hands a reader on another thread its list at the cost of the pointers, and both go on
// holding one value per row. Rows are read through const access only; a change goes
// through `edit`, `set` or the appending calls.
template <class T>
class SharedRows {
  using Row = std::shared_ptr<T>;
  using Rows = std::vector<Row>;

 public:
  using value_type = T;
  using size_type = std::size_t;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

   private:
    friend class SharedRows;
    explicit const_iterator(typename Rows::const_iterator at) : at_(at) {}
    typename Rows::const_iterator at_;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  SharedRows() = default;
  // From plain values (tests, callers that build a list at once).
  SharedRows(std::vector<T> values) {  // NOLINT(google-explicit-constructor): a list of values is such a list
    rows_.reserve(values.size());
    for (auto& value : values) rows_.push_back(std::make_shared<T>(std::move(value)));
  }
  SharedRows(std::initializer_list<T> values) {
    rows_.reserve(values.size());
    for (const auto& value : values) rows_.push_back(std::make_shared<T>(value));
  }

  [[nodiscard]] size_type size() const { return rows_.size(); }
  [[nodiscard]] bool empty() const { return rows_.empty(); }
  void reserve(size_type n) { rows_.reserve(n); }
  void clear() { rows_.clear(); }
  void swap(SharedRows& other) noexcept { rows_.swap(other.rows_); }

  const_iterator begin() const { return const_iterator(rows_.begin()); }
  const_iterator end() const { return const_iterator(rows_.end()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  const T& operator[](size_type i) const { return *rows_[i]; }
  const T& at(size_type i) const {
    if (i >= rows_.size()) throw std::out_of_range("SharedRows::at");
    return *rows_[i];
  }
  // Row `i` itself, for a reader that keeps it beyond this list (a change to it is then
  // made on a copy, as for another list's).
  std::shared_ptr<const T> shared(size_type i) const { return rows_[i]; }
  const T& front() const { return *rows_.front(); }
  const T& back() const { return *rows_.back(); }

  // The row in `i` to change: a row another copy still holds is copied first.
  T& edit(size_type i) {
    auto& row = rows_[i];
    if (row.use_count() > 1) {
      row = std::make_shared<T>(*row);
    } else {
      // The other holder's last reads happen before its release, which this load saw.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *row;
  }
  void set(size_type i, T value) { rows_[i] = std::make_shared<T>(std::move(value)); }
  void push_back(T value) { rows_.push_back(std::make_shared<T>(std::move(value))); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return *rows_.emplace_back(std::make_shared<T>(std::forward<Args>(args)...));
  }

  // Row `i` of `other`, shared rather than copied: into slot `i` of this list, or at its end.
  void share(size_type i, const SharedRows& other, size_type from) { rows_[i] = other.rows_[from]; }
  void shareBack(const SharedRows& other, size_type from) { rows_.push_back(other.rows_[from]); }
  // Whether row `i` is the very row `other` holds in `j` (then equal without a look).
  [[nodiscard]] bool sameRow(size_type i, const SharedRows& other, size_type j) const {
    return rows_[i] == other.rows_[j];
  }

  friend bool operator==(const SharedRows& a, const SharedRows& b) {
    if (a.rows_.size() != b.rows_.size()) return false;
    for (size_type i = 0; i < a.rows_.size(); ++i) {
      if (a.rows_[i] != b.rows_[i] && !(*a.rows_[i] == *b.rows_[i])) return false;
    }
    return true;
  }

 private:
  Rows rows_;
};

}  // namespace zarn
