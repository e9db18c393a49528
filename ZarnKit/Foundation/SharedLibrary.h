#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace zarn {

// A shared library that could not be opened, or that lacks a function asked of it.
class SharedLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A shared library opened by its exact file name when first asked for, so a program
// that never uses it starts without loading it and what it depends on. It is never
// closed: its functions may still run on other threads while the program ends.
class SharedLibrary {
 public:
  explicit SharedLibrary(std::string soname) : soname_(std::move(soname)) {}
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  [[nodiscard]] const std::string& soname() const { return soname_; }
  // Opens the library on the first call; throws SharedLibraryError if it cannot be.
  void open();
  // The address of a function of the opened library (or of what it depends on);
  // throws SharedLibraryError naming the library and the function if it has none.
  [[nodiscard]] void* address(const char* name) const;

 private:
  std::string soname_;
  void* handle_ = nullptr;
};

// A library's functions as a typed table, resolved together on the first `get` from any
// thread. `Functions` lists its slots through `forEach(visit)`, calling
// `visit(slot, "symbol")` for each function pointer; see ZARN_LIBRARY_TABLE.
template <class Functions>
class LibraryFunctions {
 public:
  explicit LibraryFunctions(std::string soname) : library_(std::move(soname)) {}

  // The table, or SharedLibraryError saying which library or function is missing (the
  // same error on every later call).
  const Functions& get() {
    std::call_once(once_, [this] {
      try {
        library_.open();
        Functions bound{};
        bound.forEach([this](auto& slot, const char* symbol) {
          slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library_.address(symbol));
        });
        functions_ = bound;
        ready_ = true;
      } catch (const SharedLibraryError& e) {
        error_ = e.what();
      }
    });
    if (!ready_) throw SharedLibraryError(error_);
    return functions_;
  }

 private:
  SharedLibrary library_;
  std::once_flag once_;
  Functions functions_{};
  bool ready_ = false;
  std::string error_;
};

// The program's one table of `Functions` from `soname`, loaded on the first call from
// any thread. Never destroyed: other threads may still call in while the program ends.
template <class Functions>
const Functions& sharedLibraryFunctions(const char* soname) {
  static auto* library = new LibraryFunctions<Functions>(soname);
  return library->get();
}

}  // namespace zarn

// ZARN_LIBRARY_TABLE(Table, LIST) declares struct `Table`: a slot per X(member, symbol) of
// the list macro LIST, typed as the header declares `symbol`, and the visit of them.
#define ZARN_LIBRARY_FUNCTION_SLOT(member, symbol) decltype(&::symbol) member = nullptr;
#define ZARN_LIBRARY_FUNCTION_VISIT(member, symbol) visit(member, #symbol);
#define ZARN_LIBRARY_TABLE(Table, LIST) \
  struct Table {                        \
    LIST(ZARN_LIBRARY_FUNCTION_SLOT)    \
    template <class Visit>              \
    void forEach(Visit&& visit) {       \
      LIST(ZARN_LIBRARY_FUNCTION_VISIT) \
    }                                   \
  };
