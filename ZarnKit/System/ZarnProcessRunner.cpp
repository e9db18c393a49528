/*
 * Runs a child process through Subprocess and repackages its result, turning a cancelled token
 * into an exception. The run method fills one options object with the environment, the output
 * limits and a filter for live output, then waits for the outcome. The error factories set their
 * fields first and then derive the text from message().
 */
#include "ZarnKit/System/ZarnProcessRunner.h"

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Platform/Subprocess.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {
std::string ZarnProcessResult::stdoutString() const { return decodeUTF8Lossy(stdout); }
std::string ZarnProcessResult::stderrString() const { return decodeUTF8Lossy(stderr); }

ZarnProcessError ZarnProcessError::binaryNotFound(std::string name) {
  ZarnProcessError e(Kind::binaryNotFound);
  e.toolName_ = std::move(name);
  // Filled last because message() reads the fields set above. The text keeps the language of this
  // moment, while a later call to message() uses the language current then.
  e.what_ = e.message();
  return e;
}

ZarnProcessError ZarnProcessError::nonZeroExit(std::int32_t code, std::string stderrText) {
  ZarnProcessError e(Kind::nonZeroExit);
  e.code_ = code;
  e.stderrText_ = std::move(stderrText);
  e.what_ = e.message();
  return e;
}

ZarnProcessError ZarnProcessError::cancelled() {
  ZarnProcessError e(Kind::cancelled);
  e.what_ = e.message();
  return e;
}

std::string ZarnProcessError::message() const {
  switch (kind_) {
    case Kind::binaryNotFound:
      return zarnText("Required executable '" + toolName_ + "' was not found.",
                      "Gerekli '" + toolName_ + "' aracı bulunamadı.", ZarnLanguage::current());
    case Kind::nonZeroExit: {
      // Standard error holding only whitespace counts as empty, so code 2 with a lone newline
      // gives "Process exited with code 2."
      auto text = trimWhitespaceAndNewlines(stderrText_);
      return text.empty() ? "Process exited with code " + std::to_string(code_) + "." : text;
    }
    case Kind::cancelled:
      return zarnText("Operation cancelled.", "İşlem iptal edildi.", ZarnLanguage::current());
  }
  return {};
}

ZarnProcessResult ZarnProcessRunner::run(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments,
                                         const std::optional<std::filesystem::path>& workingDirectory,
                                         const std::optional<std::map<std::string, std::string>>& environment,
                                         bool captureFullStdout,
                                         const std::shared_ptr<ZarnProcessCancellation>& cancellation,
                                         const std::function<void(const std::string&)>& onOutput) {
  if (cancellation && cancellation->isCancelled()) throw ZarnProcessError::cancelled();

  SubprocessOptions options;
  options.executable = executable;
  options.arguments = arguments;
  options.workingDirectory = workingDirectory;
  options.environment = Subprocess::currentEnvironment();
  // The given values are laid over the inherited ones: passing LANG=C replaces LANG and leaves
  // PATH as it was.
  if (environment) {
    for (auto& [name, value] : *environment) options.environment[name] = value;
  }
  options.stdoutLimit = captureFullStdout ? OutputLimit::unlimited() : OutputLimit::tail(kTailLimit);
  // Standard error keeps only its tail even when all of standard output is requested.
  options.stderrLimit = OutputLimit::tail(kTailLimit);
  options.cancellation = cancellation;
  if (onOutput) {
    // The callback is held by reference, so these options must not be used beyond this call.
    options.onOutput = [&onOutput](const SubprocessOutput& chunk) {
      // Error output that shows up after the exit is kept but not shown live.
      if (chunk.stream == OutputStream::standardError && chunk.afterExit) return;
      auto text = asChars(chunk.bytes);
      // A chunk cut inside a character is not passed on by itself.
      if (text.empty() || !isValidUTF8(text)) return;
      onOutput(std::string(text));
    };
  }

  auto outcome = Subprocess::run(options);
  // The token may have been cancelled during the run. Even if the child finished normally, the
  // outcome is then dropped and reported as cancelled.
  if (cancellation && cancellation->isCancelled()) throw ZarnProcessError::cancelled();

  ZarnProcessResult result;
  result.exitCode = outcome.exitCode();
  result.stdout = std::move(outcome.standardOutput);
  result.stderr = std::move(outcome.standardError);
  return result;
}

}  // namespace zarn
