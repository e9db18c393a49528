#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Platform/ZarnProcessCancellation.h"

namespace zarn {

struct ZarnProcessResult {
  // The exit status, or the number of the signal that ended the child.
  std::int32_t exitCode = 0;
  Bytes stdout;
  Bytes stderr;

  // Decoded as UTF-8, invalid sequences replaced by U+FFFD.
  [[nodiscard]] std::string stdoutString() const;
  [[nodiscard]] std::string stderrString() const;
};

class ZarnProcessError : public std::exception {
 public:
  enum class Kind { binaryNotFound, nonZeroExit, cancelled };

  static ZarnProcessError binaryNotFound(std::string name);
  static ZarnProcessError nonZeroExit(std::int32_t code, std::string stderrText);
  static ZarnProcessError cancelled();

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& toolName() const { return toolName_; }
  [[nodiscard]] std::int32_t code() const { return code_; }
  [[nodiscard]] const std::string& stderrText() const { return stderrText_; }
  // In the current language.
  [[nodiscard]] std::string message() const;
  [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }

 private:
  explicit ZarnProcessError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string toolName_;
  std::int32_t code_ = 0;
  std::string stderrText_;
  std::string what_;
};

// Runs one tool to its end and hands back its exit code and output: the last
// 32 KiB of each stream (all of standard output on request). Cancelling the
// token terminates the run's whole process group, killing it 0.5 s later if it
// is still there.
class ZarnProcessRunner {
 public:
  static constexpr std::size_t kTailLimit = 32768;

  // Blocks until the child has exited and its output is read. `environment`
  // adds to (and overrides) the inherited one. `onOutput` gets each chunk that
  // is valid UTF-8 on its own, from both streams, on the calling thread.
  // Throws ZarnProcessError::cancelled, or std::system_error when the child
  // cannot be started; a non-zero exit is returned, not thrown.
  static ZarnProcessResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                               const std::optional<std::filesystem::path>& workingDirectory = std::nullopt,
                               const std::optional<std::map<std::string, std::string>>& environment = std::nullopt,
                               bool captureFullStdout = false,
                               const std::shared_ptr<ZarnProcessCancellation>& cancellation = nullptr,
                               const std::function<void(const std::string&)>& onOutput = nullptr);
};

}  // namespace zarn
