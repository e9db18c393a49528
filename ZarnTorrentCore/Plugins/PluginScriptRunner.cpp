/*
 * Runs a plug-in's script as a child process and turns its output into search rows, a test verdict
 * or a log line. Each of the three entry points builds a JSON request and an environment, then
 * awaits runScript, which moves the blocking work to a pool. There the script is opened, copied
 * into sealed memory and compared with the approved hash before a command is built around that
 * copy. The child gets the copy as a descriptor and the request on standard input. Once a run that
 * got that far ends, processes carrying its marker are killed, and secrets are blanked in its
 * error text.
 */
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Formatting/ZarnChecksum.h"
#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Platform/ProcessSweep.h"
#include "ZarnKit/Platform/Subprocess.h"
#include "ZarnKit/Platform/ZarnBinaryLocator.h"
#include "ZarnKit/Platform/ZarnBundle.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "ZarnTorrentCore/Plugins/QBittorrentPluginBridge.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"

namespace zarn::PluginScriptRunner {

namespace fs = std::filesystem;

namespace {

// The script as the child sees it: the descriptor handed over first becomes fd 3.
constexpr const char* kScriptInChild = "/dev/fd/3";

// Runs the sealed script on descriptor 3 as the main program, told its real path.
constexpr const char* kPythonSealedMain = R"PY(def _zarn_main():
    import os, sys, __main__
    path = sys.argv[1]
    del sys.argv[0]
    # The folder comes after the standard library: a json.py put beside the approved
    # script later must not stand in for the module the script imports.
    del sys.path[0]
    sys.path.append(os.path.dirname(path))
    with open(3, "rb") as script:
        source = script.read()
    __main__.__file__ = path
    del globals()["_zarn_main"]
    return compile(source, path, "exec")
exec(_zarn_main(), globals())
)PY";

// The CommonJS counterpart: it builds the main module by hand from the text on descriptor 3. The
// module paths come from the real folder, so require() finds the plug-in's own node_modules, and
// the cache entry makes a require() of the script's own path return this module instead of reading
// the file on disk. It is cached before it is compiled, as modules that require each other in a
// circle need.
constexpr const char* kNodeSealedMain = R"JS(const fs = require("fs"), path = require("path"), Module = require("module");
const file = process.argv[1];
const source = fs.readFileSync(3, "utf8");
fs.closeSync(3);
const main = new Module(file, null);
main.id = ".";
main.filename = file;
main.paths = Module._nodeModulePaths(path.dirname(file));
process.mainModule = main;
Module._cache[file] = main;
main._compile(source, file);
main.loaded = true;
)JS";

// An ES module is loaded from its real URL, a load hook handing over the sealed text
// for that one URL, so its relative imports and import.meta see its folder.
constexpr const char* kNodeSealedModuleMain = R"JS(const fs = require("fs"), { register } = require("module");
const { pathToFileURL } = require("url");
if (typeof register !== "function") {
  console.error("ES module plug-ins need Node.js 18.19 or later");
  process.exit(1);
}
const url = pathToFileURL(process.argv[1]).href;
const source = fs.readFileSync(3, "utf8");
fs.closeSync(3);
const hooks = `let main;
export function initialize(data) { main = data; }
export async function load(url, context, next) {
  if (url === main.url) return { format: "module", source: main.source, shortCircuit: true };
  return next(url, context);
}`;
register("data:text/javascript," + encodeURIComponent(hooks), { data: { url, source } });
import(url);
)JS";

// A shell script goes as the argument of -c when it fits in one (the kernel's limit
// for a single argument is 128 KiB) and holds no NUL.
constexpr std::size_t kMaxShellArgumentBytes = 120 * 1024;

// Guards the hook below. Both are function-local statics, so they are built on first use and do
// not depend on the order in which globals are initialised.
std::mutex& hookLock() {
  static std::mutex lock;
  return lock;
}
// Hands out a reference to the shared hook, so hookLock() has to be held while it is read or
// replaced.
std::function<void(const fs::path&)>& afterTrustCheckHook() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}

// The options go before -c because Python passes everything after the code to the program as its
// arguments. With the options {"-u"} the command is: python3 -u -c <wrapper> <real path>. The
// wrapper then deletes the leading "-c" from sys.argv, so the script sees its real path as
// argv[0].
LaunchCommand pythonSealedCommand(const fs::path& program, std::vector<std::string> options, const std::string& real) {
  options.insert(options.end(), {"-c", kPythonSealedMain, real});
  return {program, std::move(options)};
}

// The extension of the real path picks the wrapper, since the descriptor has no name to judge by.
// ".mjs" in upper or lower case is loaded as an ES module, anything else as CommonJS.
LaunchCommand nodeSealedCommand(const fs::path& program, std::vector<std::string> options, const std::string& real) {
  const bool module = asciiLowercased(fs::path(real).extension().string()) == ".mjs";
  options.insert(options.end(), {"-e", module ? kNodeSealedModuleMain : kNodeSealedMain, real});
  return {program, std::move(options)};
}

// Passes the script's text itself to -c when it can, with the real path after it, which the shell
// takes as $0. Otherwise the shell is told to source descriptor 3, still with the real path as $0.
LaunchCommand shellSealedCommand(const fs::path& program, std::vector<std::string> options, const std::string& real,
                                 int sealedFd) {
  struct stat info {};
  std::string text;
  // A failed fstat, a text over the limit, a failed read and a short read all leave the text
  // empty, which selects the sourcing form below. pread leaves the descriptor's position alone, so
  // a later reader of descriptor 3 still starts at the beginning.
  if (::fstat(sealedFd, &info) == 0 && static_cast<std::size_t>(info.st_size) <= kMaxShellArgumentBytes) {
    text.resize(static_cast<std::size_t>(info.st_size));
    if (::pread(sealedFd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) text.clear();
  }
  // An argument ends at its first NUL, so a text that holds one would be cut off there. An empty
  // script also takes this path and simply sources nothing.
  if (text.empty() || text.find('\0') != std::string::npos) text = ". /dev/fd/3";
  options.insert(options.end(), {"-c", std::move(text), real});
  return {program, std::move(options)};
}

// The interpreter line of a script ("#!program argument"), read as the kernel reads
// it: the first line within its first 256 bytes, one argument at most.
struct InterpreterLine {
  // Always an absolute path when scriptInterpreter returns a value.
  std::string program;
  // The rest of the line as one string with its inner blanks kept; empty when the line names a
  // program alone.
  std::string argument;
};
// Works on the sealed copy, not on the file on disk. For "#! /usr/bin/env -S python3 -u" the
// program is "/usr/bin/env" and the argument is "-S python3 -u". No value means the script is
// started from the descriptor instead.
std::optional<InterpreterLine> scriptInterpreter(int sealedFd) {
  char head[256];
  const auto n = ::pread(sealedFd, head, sizeof head, 0);
  // The size test comes first: it covers a failed read (-1) and keeps the subtraction of 2 below
  // from wrapping around.
  if (n < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
  std::string_view line(head + 2, static_cast<std::size_t>(n) - 2);
  const auto newline = line.find('\n');
  // Without a line end in the bytes read, the path or its argument may have been cut short, so the
  // line is not used.
  if (newline == std::string_view::npos) return std::nullopt;
  line = line.substr(0, newline);
  // A carriage return counts as blank too, so a first line with a Windows line end gives the same
  // program name.
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
  const auto end = std::find_if(line.begin(), line.end(), isBlank);
  InterpreterLine out{std::string(line.begin(), end), {}};
  auto rest = std::string_view(end, line.end());
  while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  out.argument = rest;
  // A relative program would depend on the working directory, so it is turned down like an empty
  // line.
  if (out.program.empty() || out.program.front() != '/') return std::nullopt;
  return out;
}

// Runs of blanks count as one separator and blanks at the ends give no empty words: "-S  python3
// -u" becomes "-S", "python3", "-u".
std::vector<std::string> splitOnBlanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it; find_first_of then returns npos, which min turns into
    // the end of the text.
    const auto end = std::min(text.find_first_of(" \t", start), text.size());
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

// The program and options an interpreter line starts, when it is one that can run a
// sealed script under its real path: python, node or a POSIX shell, named directly or
// through env ("env name" or "env -S name options…").
std::optional<LaunchCommand> sealedInterpreterCommand(const InterpreterLine& line, const std::string& real,
                                                      int sealedFd) {
  fs::path program = line.program;
  std::vector<std::string> options;
  // The kernel hands everything after the program over as a single argument, so it stays one
  // option here and is not split at blanks.
  if (!line.argument.empty()) options.push_back(line.argument);
  if (program.filename() == "env") {
    auto words = splitOnBlanks(line.argument);
    const bool split = words.size() >= 2 && words[0] == "-S";
    if (split) words.erase(words.begin());
    // Without -S, env receives "python3 -u" as one word and would look for a program of that very
    // name, so two words are accepted only with -S. Other env options, and -S with nothing after
    // it, are turned down too, and the caller falls back to running the descriptor.
    if (words.empty() || words[0].starts_with("-") || (!split && words.size() > 1)) return std::nullopt;
    // Only a plain name: env would look it up on PATH.
    if (words[0].find('=') != std::string::npos || words[0].find('/') != std::string::npos) return std::nullopt;
    // A name missing from the search path is an error for the user, not a reason for the fallback.
    auto found = ZarnBinaryLocator::findOnSearchPath(words[0]);
    if (!found) throw PluginSDKError::runtimeUnavailable(words[0]);
    program = *found;
    // Replaces the unsplit argument stored above with the words that follow the interpreter's
    // name.
    options.assign(words.begin() + 1, words.end());
  }
  // For an env line this is the file name of the program that was found, not the word written in
  // the script.
  const auto name = program.filename().string();
  // Accepts "python3." followed by digits and nothing else: "python3.12" leaves "12" after the
  // 8-character prefix and matches, while "python3.12-config" does not.
  auto isVersionedPython = [&] {
    if (!name.starts_with("python3.")) return false;
    const auto digits = std::string_view(name).substr(8);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (name == "python3" || name == "python" || isVersionedPython()) return pythonSealedCommand(program, options, real);
  if (name == "node" || name == "nodejs") return nodeSealedCommand(program, options, real);
  if (name == "sh" || name == "bash" || name == "dash" || name == "zsh") {
    return shellSealedCommand(program, options, real, sealedFd);
  }
  // An interpreter not listed above has no wrapper that could tell the script its real path, so
  // the choice goes back to sealedLaunchCommand.
  return std::nullopt;
}

// Checks the name as plain text before any path is built from it; resolvedScriptURL then checks
// where the path really leads. An absent name and a refused one give the same error.
std::string trimmedScriptName(const ExternalPluginManifest& manifest) {
  auto unsafe = [&] { return PluginSDKError::invalidManifest("Missing or unsafe 'scriptFile' for '" + manifest.id + "'."); };
  if (!manifest.scriptFile) throw unsafe();
  auto name = trimWhitespaceAndNewlines(*manifest.scriptFile);
  // ".." is refused anywhere in the name, so "a..b.py" is turned down as well as "../b.py". A name
  // with a subfolder, such as "src/main.py", passes.
  if (name.empty() || name.front() == '/' || name.front() == '~' || name.find("..") != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    throw unsafe();
  }
  return name;
}

// Opens the resolved script once, walking from the plug-in folder without following
// any link, and seals a copy of its bytes that is checked against the pin. The run
// starts the program on that copy, so neither a file put in its place later nor a
// rewrite of the file itself ever runs.
SealedScript openTrustedScript(const ExternalPluginManifest& manifest, const fs::path& folder,
                             const std::optional<std::string>& trustedSHA256) {
  // The name and the location are checked first, so a broken manifest is reported as such even
  // when the script was not approved either.
  auto path = resolvedScriptURL(manifest, folder);
  // No approved hash, or an empty one, stops the run before the file is opened.
  if (!trustedSHA256 || trustedSHA256->empty()) throw PluginSDKError::executionNotTrusted(manifest.name);
  PieceStorageIO walker(fs::canonical(folder));
  FileDescriptor fd(walker.openContained(path, false));
  if (!fd) {
    // errno is copied at once, because building the messages below can change it.
    int err = errno;
    // These two codes are reported as an escape from the plug-in folder; any other failure keeps
    // its system error.
    if (err == EXDEV || err == ELOOP) {
      throw PluginSDKError::unsafeArchive("Script '" + trimmedScriptName(manifest) + "' escapes plugin directory.");
    }
    throw std::system_error(err, std::generic_category(), "cannot open " + path.string());
  }
  // The open descriptor is passed on rather than the path, so the bytes copied come from the file
  // that the walk reached. The path serves for names and messages.
  return sealApprovedScript(fd.get(), path, *trustedSHA256, manifest.name);
}

// The secret values a request hands over: its "secrets" and the proxy's user name
// and password, which travel inside the proxy's URL.
std::vector<std::string> handedSecrets(const Json& request) {
  // Takes the values back out of the finished request, so blankSecrets covers what the child was
  // really given. Values in "secrets" that are not strings are skipped.
  std::vector<std::string> values;
  if (auto it = request.find("secrets"); it != request.end() && it->is_object()) {
    for (const auto& value : *it) {
      if (value.is_string()) values.push_back(value.get<std::string>());
    }
  }
  if (auto it = request.find("proxy"); it != request.end() && it->is_object()) {
    const std::string url = it->value("url", "");
    const auto scheme = url.find("://");
    // Searches from the end, so the last '@' marks the end of the user part.
    const auto at = url.rfind('@');
    if (scheme != std::string::npos && at != std::string::npos && at > scheme) {
      const auto userInfo = std::string_view(url).substr(scheme + 3, at - scheme - 3);
      const auto colon = userInfo.find(':');
      // The two parts are decoded one by one, after the split, so an encoded colon in the name or
      // password cannot move the boundary. Without a colon the password is empty, and blankSecrets
      // skips empty values.
      for (auto part : {userInfo.substr(0, colon), colon == std::string_view::npos ? std::string_view()
                                                                                   : userInfo.substr(colon + 1)}) {
        if (auto decoded = percentDecode(part)) values.push_back(std::move(*decoded));
      }
    }
  }
  return values;
}

// A host that already has brackets keeps them as they are: "::1" and "[::1]" with port 1080 both
// give "[::1]:1080". front() is reached only after a colon was found, so the host is not empty
// there.
std::string formatHostPort(const std::string& host, std::uint16_t port) {
  // An IPv6 literal needs its brackets to stay a valid address.
  bool v6 = host.find(':') != std::string::npos && host.front() != '[';
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// With "socks5h" the client leaves host names for the proxy to resolve, where plain "socks5" would
// have them looked up on this machine.
std::string proxyScheme(const ActiveProxyConfig& proxy) {
  return proxy.kind() == ProxyProtocolKind::socks5 ? "socks5h" : "http";
}

// Ignores case, because programs read both "http_proxy" and "HTTP_PROXY".
bool isProxyVariable(const std::string& name) {
  static const std::set<std::string> names = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};
  return names.contains(asciiUppercased(name));
}

bool isPassedThrough(const std::string& name) {
  // The desktop session's variables let a hook show a notification; the certificate
  // ones keep TLS working where the system's store is elsewhere.
  static const std::set<std::string> names = {"PATH",
                                              "HOME",
                                              "USER",
                                              "LOGNAME",
                                              "LANG",
                                              "TZ",
                                              "TMPDIR",
                                              "DISPLAY",
                                              "WAYLAND_DISPLAY",
                                              "DBUS_SESSION_BUS_ADDRESS",
                                              "XDG_RUNTIME_DIR",
                                              "SSL_CERT_FILE",
                                              "SSL_CERT_DIR"};
  // A list of what may pass, compared with exact case except for the proxy names. A variable such
  // as PYTHONPATH or NODE_OPTIONS is not on it, so the child does not inherit it.
  return names.contains(name) || name.starts_with("LC_") || isProxyVariable(name);
}

// A JSON string, trimmed; blank counts as absent.
std::optional<std::string> stringVal(const Json* value) {
  // Null is allowed, so the result of member() can be passed in directly when the key is absent.
  if (!value || !value->is_string()) return std::nullopt;
  auto text = trimWhitespaceAndNewlines(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

// A number (fraction dropped, booleans as 1 and 0) or a plain decimal text; a
// number outside the 64-bit range counts as absent.
std::optional<std::int64_t> int64Val(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  // Unsigned values are left to the next branch, which checks them against the signed range before
  // converting.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_float()) {
    double d = std::trunc(value->get<double>());
    // The upper bound is exclusive: 2^63 has an exact double but the largest int64, 2^63 - 1, does
    // not, so a comparison with that maximum would let 2^63 through. Converting a value outside
    // the range would be undefined.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (value->is_string()) {
    auto text = trimWhitespaceAndNewlines(value->get_ref<const std::string&>());
    std::string_view digits(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    // Rejects a lone sign and anything but digits, so the text "1.9" counts as absent although the
    // number 1.9 gives 1.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    // from_chars accepts a leading minus but no plus, so "+42" is passed as "42". The minus is put
    // back before parsing, because the smallest int64 has no positive counterpart.
    std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), out);
    if (ec != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// The pointer leads into the given object, so it is valid only while that object lives unchanged.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Tries the keys in order and returns the first value that the reader accepts. A key that is
// present but unusable does not stop the search: {"title": " ", "name": "X"} read with stringVal
// gives "X". The reader has to accept null, since absent keys are passed to it as well.
template <typename Read>
auto firstOf(const Json& object, std::initializer_list<const char*> keys, Read read) -> decltype(read(nullptr)) {
  for (const char* key : keys) {
    if (auto value = read(member(object, key))) return value;
  }
  return std::nullopt;
}

// An empty array counts as one; a single element of another type rules the whole array out.
bool isArrayOfObjects(const Json& value) {
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_object(); });
}

// Uses the steady clock, so a change of the system time does not distort the result. A run shorter
// than a millisecond is reported as 1 ms, not 0.
std::int64_t elapsedMs(std::chrono::steady_clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return std::max<std::int64_t>(ms, 1);
}

// Throws the stored exception again to get its type back. PluginSDKError is itself a
// std::exception, so its handler has to come first. The pointer must not be null; both callers
// test it before.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PluginSDKError& e) {
    return e.errorDescription();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The part of the request that all three actions share. "config" and "secrets" are present as
// objects even when empty, while "proxy" appears only when one is set. handedSecrets reads
// "secrets" and "proxy" back under these names, so renaming a key here means changing it there.
Json baseRequest(const ExternalPluginManifest& manifest, Action action, const std::map<std::string, std::string>& config,
                 const std::map<std::string, std::string>& secrets, const std::optional<ActiveProxyConfig>& proxy) {
  Json request = Json::object();
  request["protocolVersion"] = 2;
  request["action"] = rawValue(action);
  request["pluginId"] = manifest.id;
  request["config"] = Json::object();
  for (const auto& [k, v] : config) request["config"][k] = v;
  request["secrets"] = Json::object();
  for (const auto& [k, v] : secrets) request["secrets"][k] = v;
  if (proxy) request["proxy"] = proxyPayload(*proxy);
  return request;
}

// Blocks its thread until the child has ended, so runScript calls it on a pool thread. Success
// means exit code 0 and returns the raw standard output; a timeout or another ending is thrown.
ExecutionOutput runBlockingScript(const ExternalPluginManifest& manifest, const fs::path& folder,
                                  const std::optional<std::string>& trustedSHA256, Action action, const Json& request,
                                  const std::map<std::string, std::string>& runVariables,
                                  const std::shared_ptr<ZarnProcessCancellation>& cancellation) {
  const auto timeout = timeoutSeconds(manifest, action);
  SealedScript script = openTrustedScript(manifest, folder, trustedSHA256);
  {
    std::function<void(const fs::path&)> hook;
    {
      std::lock_guard guard(hookLock());
      // The hook is copied under the lock and called after its release, so a hook may set another
      // hook without a deadlock. It runs between the sealing of the script and the launch, with
      // the real path.
      hook = afterTrustCheckHook();
    }
    if (hook) hook(script.path);
  }
  const auto runtime = manifest.runtime.value_or(PluginRuntimeKind::automatic);
  // Comes after the sealing, because the command depends on the copy's interpreter line and
  // execute bit.
  auto command = sealedLaunchCommand(script.path, script.sealed.get(), runtime);
  const auto input = writeJSON(request, false);
  // The marker has the form NAME=value. The environment takes only the value; the sweep below
  // takes the whole entry.
  const auto marker = makeProcessMarker(kRunMarkerName);
  const auto markerValue = marker.substr(marker.find('=') + 1);

  SubprocessOptions options;
  options.executable = command.executable;
  options.programName = command.programName;
  options.arguments = command.arguments;
  options.workingDirectory = folder;
  options.environment = childEnvironment(Subprocess::currentEnvironment(), runVariables);
  // Set after childEnvironment has filtered and merged, so neither step can drop or replace the
  // marker. Processes the script starts inherit it by default, which is how the sweep finds them.
  options.environment[kRunMarkerName] = markerValue;
  // The whole request, secrets and proxy login included, travels through standard input and not
  // through the arguments or the environment.
  options.standardInput = Bytes(input.begin(), input.end());
  options.stdoutLimit = OutputLimit::head(kStdoutLimit);
  options.stderrLimit = OutputLimit::head(kStderrLimit);
  options.timeout = std::chrono::seconds(timeout);
  options.cancellation = cancellation;
  options.killGrace = std::chrono::milliseconds(500);
  options.drainTimeout = std::chrono::milliseconds(2000);
  options.killGroupAfterExit = true;
  // Being first in this list is what makes it descriptor 3 in the child; another entry put before
  // it would break the wrappers and /dev/fd/3. The script variable keeps the copy open until this
  // function returns.
  options.inheritedDescriptors = {script.sealed.get()};
  SubprocessResult result;
  {
    // Whatever the run started ends with it, also what left its process group.
    struct Sweep {
      const std::string& marker;
      // A destructor does the sweep, so it also happens when the run throws.
      ~Sweep() { killProcessesMarkedBy(marker); }
    } sweep{marker};
    result = Subprocess::run(options);
  }

  // Tested before the exit status, so that a child stopped for running too long is reported with
  // its limit and not as a failed script.
  if (result.timedOut) throw PluginSDKError::executionTimedOut(timeout);
  std::string_view errText = asChars(result.standardError);
  // Secrets are blanked here, before the text goes into the result or an error, and from there
  // into messages and the log. Text that is not valid UTF-8 is dropped as a whole.
  std::string stderrText =
      isValidUTF8(errText) ? blankSecrets(trimWhitespaceAndNewlines(errText), handedSecrets(request)) : std::string();
  if (result.succeeded()) return ExecutionOutput{0, std::move(result.standardOutput), std::move(stderrText)};
  throw PluginSDKError::executionFailed(stderrText.empty() ? "exit code " + std::to_string(result.exitCode())
                                                           : stderrText);
}

}  // namespace

// These strings reach the plug-in in the request's "action" and in ZARN_PLUGIN_ACTION, so changing
// one changes the protocol. The last return serves a value outside the enumeration.
std::string_view rawValue(Action action) noexcept {
  switch (action) {
    case Action::search: return "search";
    case Action::event: return "event";
    case Action::test: return "test";
  }
  return "search";
}

// A limit in the manifest applies to all actions and is pulled into the permitted range; without
// one, the action decides.
std::int64_t timeoutSeconds(const ExternalPluginManifest& manifest, Action action) {
  if (manifest.timeoutSeconds) return std::clamp(*manifest.timeoutSeconds, kMinTimeoutSeconds, kMaxTimeoutSeconds);
  switch (action) {
    case Action::search: return 12;
    case Action::event: return 25;
    case Action::test: return 8;
  }
  return 12;
}

// weakly_canonical resolves links, so a link inside the folder that points outside gives an
// outside path and is refused. openTrustedScript still walks the returned path without following
// links, since the folder can change after this check.
fs::path resolvedScriptURL(const ExternalPluginManifest& manifest, const fs::path& folder) {
  const auto name = trimmedScriptName(manifest);
  const auto root = fs::weakly_canonical(folder);
  const auto candidate = fs::weakly_canonical(root / name);
  auto rootPath = root.string();
  // The closing slash makes the prefix end at a folder boundary: without it, "/plugins/ab/x.py"
  // would count as being inside "/plugins/a".
  if (rootPath.empty() || rootPath.back() != '/') rootPath += '/';
  if (!candidate.string().starts_with(rootPath)) {
    throw PluginSDKError::unsafeArchive("Script '" + name + "' escapes plugin directory.");
  }
  std::error_code ec;
  // With the error code passed in, a failed lookup does not throw but counts as a missing file.
  if (!fs::exists(fs::symlink_status(candidate, ec))) {
    throw PluginSDKError::executionFailed("Script file '" + name + "' not found inside plugin folder.");
  }
  return candidate;
}

// Hashes the file as it is on disk now and returns the digest as hex text. A run does not rely on
// this reading: sealApprovedScript hashes its own copy.
std::string scriptSHA256(const ExternalPluginManifest& manifest, const fs::path& folder) {
  // Read without blocking and bounded: a FIFO or a device the plug-in put in its
  // script's place must not hold a pool thread until someone opens it.
  const auto path = resolvedScriptURL(manifest, folder);
  const auto bytes = readFileIfExists(path, kMaxScriptBytes);
  if (!bytes) {
    throw PluginSDKError::executionFailed("Script file '" + trimmedScriptName(manifest) +
                                          "' not found inside plugin folder.");
  }
  const auto digest = sha256(asBytes(*bytes));
  return hexEncode(ByteView(digest.data(), digest.size()));
}

// Goes through the same opening, sealing and hash check as a run, but drops the copy and returns
// just the path. A later run cannot build on this result, and runBlockingScript does check again.
fs::path verifyExecutionTrust(const ExternalPluginManifest& manifest, const fs::path& folder,
                              const std::optional<std::string>& trustedSHA256) {
  return openTrustedScript(manifest, folder, trustedSHA256).path;
}

// Makes an unchangeable copy of the open file in memory and accepts it only when its hash equals
// the approved one. The given descriptor stays the caller's; the copy's descriptor goes to the
// caller inside the result.
SealedScript sealApprovedScript(int fd, fs::path path, const std::string& trustedSHA256, const std::string& pluginName) {
  const auto name = path.filename().string();
  struct stat info {};
  // Tested on the open descriptor, so the answer holds for the very file that is read below. A
  // folder, FIFO or device is refused.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    throw PluginSDKError::executionFailed("Script file '" + name + "' is not a regular file.");
  }
  // Without MFD_ALLOW_SEALING the seals below would be refused. MFD_CLOEXEC keeps the copy from
  // leaking into programs started elsewhere; the run hands it over by name.
  FileDescriptor sealed(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!sealed) throw std::system_error(errno, std::generic_category(), "cannot hold " + name + " in memory");
  char buffer[65536];
  std::size_t total = 0;
  for (off_t offset = 0;;) {
    // Reads at its own offset, so the position of the given descriptor neither matters nor
    // changes.
    const auto n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + name);
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    // Counts the bytes really read instead of relying on the size from fstat, so a file that grows
    // meanwhile is stopped too. The test comes before the write, which keeps the copy within the
    // limit.
    if (total > kMaxScriptBytes) {
      throw PluginSDKError::executionFailed("Script file '" + name + "' is larger than " +
                                            std::to_string(kMaxScriptBytes >> 20) + " MiB.");
    }
    // A write may take fewer bytes than offered, so the rest is offered again until the block is
    // through.
    for (ssize_t done = 0; done < n;) {
      const auto w = ::write(sealed.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw std::system_error(errno, std::generic_category(), "cannot hold " + name + " in memory");
      done += w;
    }
    offset += n;
  }
  // The execute bit is the approved file's; the copy only keeps it for /dev/fd/3.
  ::fchmod(sealed.get(), (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) ? 0500 : 0400);
  // The first three seals fix the size and content, and the last one forbids any change to the
  // seals. The position goes back to the start because the writes left it at the end, where a
  // reader of descriptor 3 would find nothing.
  if (::fcntl(sealed.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
      ::lseek(sealed.get(), 0, SEEK_SET) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot seal " + name);
  }
  // The hash is taken from the copy after it was sealed, so the bytes compared are the bytes that
  // run. Hashing the file, or the copy before sealing, would leave room for a change in between.
  if (ZarnChecksum::sha256(sealed.get(), kHashChunkSize) != trustedSHA256) {
    throw PluginSDKError::scriptModifiedSinceTrust(pluginName);
  }
  return {std::move(path), std::move(sealed)};
}

// Lets resolveLaunchCommand choose the program with /dev/fd/3 as the script, then rewrites the
// arguments so that the script still learns its real path. The sealed descriptor is read here for
// the execute bit, the interpreter line and the text of shell scripts.
LaunchCommand sealedLaunchCommand(const fs::path& scriptURL, int sealedFd, PluginRuntimeKind runtime) {
  auto command = resolveLaunchCommand(scriptURL, runtime, kScriptInChild);
  const auto& program = command.executable;
  const auto real = scriptURL.string();
  // Holds only for the executable runtime, the one case where the script itself is the program.
  if (program == kScriptInChild) {
    // The sealed copy carries the approved file's execute bit.
    struct stat info {};
    if (::fstat(sealedFd, &info) != 0 || (info.st_mode & S_IXUSR) == 0) {
      throw PluginSDKError::executionFailed("'" + scriptURL.filename().string() +
                                            "' is not marked executable (chmod +x).");
    }
    // A script names its interpreter: one that can be told the real path is started
    // here as the kernel would start it. Anything else (a compiled program, another
    // interpreter) runs from the descriptor, its argv[0] the real path.
    if (auto interpreter = scriptInterpreter(sealedFd)) {
      if (auto sealed = sealedInterpreterCommand(*interpreter, real, sealedFd)) return *sealed;
    }
    command.programName = real;
    return command;
  }
  auto& args = command.arguments;
  const auto name = program.filename().string();
  if (name.starts_with("python")) {
    // The number of arguments tells the two Python runtimes apart: {"-u", script} is a plain
    // script and {"-u", "-c", shim, script} is the search bridge. Changing either list in
    // resolveLaunchCommand means changing these tests too.
    if (args.size() == 2 && args[1] == kScriptInChild) return pythonSealedCommand(program, {"-u"}, real);
    // The search bridge reads the plug-in from the descriptor and names it by its path.
    if (args.size() == 4 && args[3] == kScriptInChild) return {program, {args[0], args[1], args[2], real, kScriptInChild}};
    return command;
  }
  // The options chosen by resolveLaunchCommand are dropped: the wrapper is passed with -e, so
  // there is no main file for --preserve-symlinks-main to act on.
  if (name == "node") return nodeSealedCommand(program, {}, real);
  if (program == "/bin/bash" || program == "/bin/zsh") return shellSealedCommand(program, {}, real, sealedFd);
  return command;
}

// Looks for each secret as it is, percent-encoded as in a URL, and escaped as in JSON. For the
// secret a b"c these are a b"c, a%20b%22c and a b\"c. Empty secrets are skipped, since an empty
// form would match everywhere.
std::string blankSecrets(std::string text, const std::vector<std::string>& secrets) {
  std::vector<std::string> forms;
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    forms.push_back(secret);
    forms.push_back(percentEncode(secret, PercentSet::unreserved));
    const auto quoted = writeJSON(Json(secret), false);
    // Drops the quotes that writeJSON puts around the string, so the form also matches inside a
    // longer JSON text.
    forms.push_back(quoted.substr(1, quoted.size() - 2));
  }
  // Longer forms first, so a secret inside another is not blanked half-way.
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& form : forms) {
    // The search goes on behind the 8 asterisks just written. Starting at the same place again
    // would never end for a secret such as "*".
    for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at + 8)) text.replace(at, form.size(), "********");
  }
  return text;
}

// scriptURL is the real file, used for its extension and the execute check; scriptName, when
// given, is what the program is told to open. sealedLaunchCommand passes the descriptor's path
// there.
LaunchCommand resolveLaunchCommand(const fs::path& scriptURL, PluginRuntimeKind runtime, const std::string& scriptName) {
  const std::string script = scriptName.empty() ? scriptURL.string() : scriptName;
  // The extension counts only when the manifest leaves the choice open; a named runtime wins. The
  // qBittorrent bridge is never chosen by extension, because its plug-ins would look like any
  // other ".py" file.
  if (runtime == PluginRuntimeKind::automatic) {
    auto ext = asciiLowercased(scriptURL.extension().string());
    if (ext == ".py") runtime = PluginRuntimeKind::python3;
    else if (ext == ".js" || ext == ".mjs") runtime = PluginRuntimeKind::node;
    else if (ext == ".sh") runtime = PluginRuntimeKind::bash;
    else if (ext == ".zsh") runtime = PluginRuntimeKind::zsh;
    else runtime = PluginRuntimeKind::executable;
  }
  auto locate = [](const std::string& tool) {
    auto found = ZarnBinaryLocator::locate(tool, ZarnBundle::main().resourcesDirectory);
    if (!found) throw PluginSDKError::runtimeUnavailable(tool);
    return *found;
  };
  switch (runtime) {
    // -u turns off Python's output buffering, so text printed before the process is stopped is not
    // lost in its buffer.
    case PluginRuntimeKind::python3: return {locate("python3"), {"-u", script}};
    case PluginRuntimeKind::qbittorrentPy:
      return {locate("python3"), {"-u", "-c", std::string(QBittorrentPluginBridge::pythonShimSource), script}};
    // Node would otherwise read the file again by its real path instead of the open one.
    case PluginRuntimeKind::node: return {locate("node"), {"--preserve-symlinks-main", script}};
    case PluginRuntimeKind::bash: return {"/bin/bash", {script}};
    case PluginRuntimeKind::zsh: return {"/bin/zsh", {script}};
    case PluginRuntimeKind::automatic:
    case PluginRuntimeKind::executable:
      // Looks at the file on disk; for a sealed run, sealedLaunchCommand tests the copy's own bit
      // as well. automatic was replaced above and is listed to complete the switch.
      if (!ZarnBinaryLocator::isExecutableFile(scriptURL)) {
        throw PluginSDKError::executionFailed("'" + scriptURL.filename().string() +
                                              "' is not marked executable (chmod +x).");
      }
      return {script, {}};
  }
  return {script, {}};
}

Json proxyPayload(const ActiveProxyConfig& proxy) {
  std::string url = proxyScheme(proxy) + "://";
  if (proxy.username() && !proxy.username()->empty()) {
    url += percentEncode(*proxy.username(), PercentSet::userAllowed) + ":" +
           percentEncode(proxy.password().value_or(""), PercentSet::passwordAllowed) + "@";
  }
  url += formatHostPort(proxy.host(), proxy.port());
  return Json{{"protocol", proxy.kind() == ProxyProtocolKind::socks5 ? "socks5" : "http"},
              {"host", proxy.host()},
              {"port", proxy.port()},
              {"url", url}};
}

// Leaves the user name and password out, so the environment does not carry them; the plug-in finds
// them in the request's proxy URL.
std::string proxyEnvironmentURL(const ActiveProxyConfig& proxy) {
  return proxyScheme(proxy) + "://" + formatHostPort(proxy.host(), proxy.port());
}

// The JSON form of an event; eventEnvironment gives the same facts as variables, so the two should
// change together. "shareRatio" is present for completed torrents only.
Json eventPayload(const TorrentPluginEvent& event) {
  const bool completed = event.kind == TorrentPluginEvent::Kind::torrentCompleted;
  Json payload{{"type", completed ? "torrent_completed" : "torrent_added"},
               {"name", event.name},
               {"infoHash", event.infoHashHex},
               {"savePath", event.savePath},
               {"totalBytes", event.totalBytes},
               {"category", rawValue(event.category)}};
  // A ratio that is no finite number has no JSON form: it goes as null.
  if (completed) payload["shareRatio"] = std::isfinite(event.shareRatio) ? Json(event.shareRatio) : Json(nullptr);
  return payload;
}

// Holds no secrets or settings, which travel in the request. Setting any of the three proxy
// variables also makes childEnvironment drop the inherited ones.
std::map<std::string, std::string> baseEnvironment(const std::string& pluginID, Action action,
                                                   const std::optional<ActiveProxyConfig>& proxy) {
  std::map<std::string, std::string> env{
      {"ZARN_PROTOCOL_VERSION", "2"}, {"ZARN_PLUGIN_ID", pluginID}, {"ZARN_PLUGIN_ACTION", std::string(rawValue(action))}};
  if (proxy) {
    auto url = proxyEnvironmentURL(*proxy);
    env["HTTP_PROXY"] = url;
    env["HTTPS_PROXY"] = url;
    env["ALL_PROXY"] = url;
  }
  return env;
}

// For hooks that read variables instead of parsing the request. The ratio variable exists for
// completed torrents only.
std::map<std::string, std::string> eventEnvironment(const TorrentPluginEvent& event) {
  const bool completed = event.kind == TorrentPluginEvent::Kind::torrentCompleted;
  std::map<std::string, std::string> env{{"ZARN_EVENT", completed ? "torrent_completed" : "torrent_added"},
                                         {"ZARN_TORRENT_NAME", event.name},
                                         {"ZARN_TORRENT_HASH", event.infoHashHex},
                                         {"ZARN_TORRENT_PATH", event.savePath},
                                         {"ZARN_TORRENT_BYTES", std::to_string(event.totalBytes)},
                                         {"ZARN_TORRENT_CATEGORY", std::string(rawValue(event.category))}};
  if (completed) {
    char ratio[64];
    // Two decimals, so 1.239 becomes "1.24". A ratio that is not finite, null in the JSON payload,
    // appears here as printf's own text, such as "inf". Text longer than 63 characters is cut.
    std::snprintf(ratio, sizeof ratio, "%.2f", event.shareRatio);
    env["ZARN_TORRENT_RATIO"] = ratio;
  }
  return env;
}

std::map<std::string, std::string> childEnvironment(const std::map<std::string, std::string>& inherited,
                                                    const std::map<std::string, std::string>& runVariables) {
  // The run's own proxy replaces every inherited one, lower-case spellings and
  // exclusions included, so no plug-in traffic can go around it.
  const bool runSetsProxy = std::any_of(runVariables.begin(), runVariables.end(),
                                        [](const auto& entry) { return isProxyVariable(entry.first); });
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : inherited) {
    if (!isPassedThrough(name)) continue;
    if (runSetsProxy && isProxyVariable(name)) continue;
    env.emplace(name, value);
  }
  // Applied last and without the filter, so the ZARN_ variables get through and a run's value wins
  // over an inherited one.
  for (const auto& [name, value] : runVariables) env[name] = value;
  return env;
}

// The parameters are taken by value because the coroutine outlives the call: references could
// dangle once it is suspended.
Task<ExecutionOutput> runScript(ExternalPluginManifest manifest, fs::path folder,
                                std::optional<std::string> trustedSHA256, Action action, Json request,
                                std::map<std::string, std::string> runVariables) {
  auto cancellation = std::make_shared<ZarnProcessCancellation>();
  // A cancelled caller terminates the process group; the run itself still ends
  // normally, with the status the process exited with.
  auto terminateOnCancel = [cancellation](asio::cancellation_type_t type) {
    // Stops the process, then answers "none" so that the coroutine itself is not cancelled. The
    // caller therefore waits until the worker has finished and swept up.
    if (type != asio::cancellation_type::none) cancellation->cancel();
    return asio::cancellation_type::none;
  };
  // Keeps the signal from reaching the awaited operation, which would otherwise be free to end
  // while the worker is still running.
  auto passNothing = [](asio::cancellation_type_t) { return asio::cancellation_type::none; };
  co_await asio::this_coro::reset_cancellation_state(terminateOnCancel, passNothing);
  // The worker owns its arguments and shares the cancellation object with the filter above; that
  // object is the one link between the two once the run has started.
  auto work = [manifest = std::move(manifest), folder = std::move(folder), trustedSHA256 = std::move(trustedSHA256),
               action, request = std::move(request), runVariables = std::move(runVariables), cancellation] {
    return runBlockingScript(manifest, folder, trustedSHA256, action, request, runVariables, cancellation);
  };
  co_return co_await runBlocking(std::move(work));
}

Task<std::vector<DiscoverTorrentItem>> runSearch(ExternalPluginManifest manifest, fs::path folder,
                                                 std::optional<std::string> trustedSHA256, std::string query,
                                                 std::optional<TorrentCategory> category, std::int64_t limit,
                                                 std::map<std::string, std::string> config,
                                                 std::map<std::string, std::string> secrets,
                                                 std::optional<ActiveProxyConfig> proxy) {
  // The request, the environment and the three source values are all made before the manifest is
  // moved into runScript; afterwards it must not be read.
  auto request = baseRequest(manifest, Action::search, config, secrets, proxy);
  request["query"] = query;
  request["limit"] = limit;
  if (category) request["category"] = rawValue(*category);
  auto env = baseEnvironment(manifest.id, Action::search, proxy);
  const auto sourceID = "plugin-" + manifest.id;
  const auto sourceName = manifest.name;
  const auto defaultCategory = manifest.defaultCategory.value_or(TorrentCategory::general);
  auto output = co_await runScript(std::move(manifest), std::move(folder), std::move(trustedSHA256), Action::search,
                                   std::move(request), std::move(env));
  co_return parseSearchOutput(output.stdout, sourceID, sourceName, defaultCategory);
}

// A failed script run is logged and not thrown, so a faulty hook does not disturb whatever raised
// the event. Without a logger the outcome is dropped silently.
Task<void> runEvent(ExternalPluginManifest manifest, fs::path folder, std::optional<std::string> trustedSHA256,
                    TorrentPluginEvent event, std::map<std::string, std::string> config,
                    std::map<std::string, std::string> secrets, std::optional<ActiveProxyConfig> proxy,
                    std::shared_ptr<ZarnAppLogger> logger) {
  auto request = baseRequest(manifest, Action::event, config, secrets, proxy);
  request["event"] = eventPayload(event);
  auto env = baseEnvironment(manifest.id, Action::event, proxy);
  for (auto& [name, value] : eventEnvironment(event)) env[name] = value;
  const auto id = manifest.id;
  std::exception_ptr failure;
  std::int32_t exitCode = 0;
  try {
    auto output = co_await runScript(std::move(manifest), std::move(folder), std::move(trustedSHA256), Action::event,
                                     std::move(request), std::move(env));
    exitCode = output.exitCode;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!logger) co_return;
  if (failure) {
    // The message can hold the script's own error output, in which runBlockingScript has already
    // blanked the secrets.
    logger->log(ZarnLogLevel::warn, "plugin", "External plugin '" + id + "' event skipped/failed: " + describe(failure));
  } else {
    logger->log(ZarnLogLevel::info, "plugin",
                "External plugin '" + id + "' handled event (exit " + std::to_string(exitCode) + ")");
  }
}

// Runs the script with a fixed small query. A failed run becomes a result with success false and
// no latency, so the caller gets a message instead of an exception.
Task<PluginTestResult> runTest(ExternalPluginManifest manifest, fs::path folder,
                               std::optional<std::string> trustedSHA256, std::map<std::string, std::string> config,
                               std::map<std::string, std::string> secrets, std::optional<ActiveProxyConfig> proxy) {
  // Taken before the request is built, so the latency covers opening, sealing and starting the
  // script and not just its own work.
  const auto start = std::chrono::steady_clock::now();
  auto request = baseRequest(manifest, Action::test, config, secrets, proxy);
  request["query"] = "ubuntu";
  request["limit"] = 5;
  auto env = baseEnvironment(manifest.id, Action::test, proxy);
  const auto name = manifest.name;
  std::exception_ptr failure;
  ExecutionOutput output;
  try {
    output = co_await runScript(std::move(manifest), std::move(folder), std::move(trustedSHA256), Action::test,
                                std::move(request), std::move(env));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return PluginTestResult{false, describe(failure), std::nullopt};
  co_return parseTestOutput(output.stdout, elapsedMs(start), name);
}

// Accepts an object with "results" or "items", or a bare array. Blank output and output that is
// not UTF-8 give no rows; text that is not JSON, or a bare value such as 5, is an error. Entries
// without a title or a usable link are left out, so the result can be shorter than the list.
std::vector<DiscoverTorrentItem> parseSearchOutput(ByteView data, const std::string& sourceID,
                                                   const std::string& sourceName, TorrentCategory defaultCategory) {
  std::string_view raw = asChars(data);
  if (!isValidUTF8(raw)) return {};
  const auto text = trimWhitespaceAndNewlines(raw);
  if (text.empty()) return {};
  Json root;
  try {
    root = parseJSON(text);
  } catch (const JSONDecodeError& e) {
    throw PluginSDKError::invalidOutput(e.what());
  }
  if (!root.is_object() && !root.is_array()) {
    throw PluginSDKError::invalidOutput("JSON text did not start with an array or object.");
  }

  // Points into root or at the static empty array, so the entries are not copied; root has to stay
  // unchanged while the loop runs.
  const Json* items = nullptr;
  static const Json kNoItems = Json::array();
  if (root.is_object()) {
    // A non-empty error text wins even when results are present, and is reported as a failed run.
    if (const Json* error = member(root, "error"); error && error->is_string() && !error->get_ref<const std::string&>().empty()) {
      throw PluginSDKError::executionFailed(error->get<std::string>());
    }
    const Json* results = member(root, "results");
    const Json* listed = member(root, "items");
    // "results" is passed over when it holds anything but objects, and "items" gets its turn. If
    // neither fits, the list is empty; only a top-level array with a wrong element throws.
    if (results && isArrayOfObjects(*results)) items = results;
    else if (listed && isArrayOfObjects(*listed)) items = listed;
    else items = &kNoItems;
  } else {
    if (!isArrayOfObjects(root)) {
      throw PluginSDKError::invalidOutput("Expected JSON object with 'results' array or top-level JSON array.");
    }
    items = &root;
  }

  std::vector<DiscoverTorrentItem> rows;
  for (const Json& item : *items) {
    auto title = firstOf(item, {"title", "name"}, stringVal);
    if (!title) continue;
    // Kept as given apart from the case, so it can still be something other than a hash; the
    // conversion below checks the digits when a link has to be built.
    std::string infoHash = asciiLowercased(firstOf(item, {"infoHash", "info_hash"}, stringVal).value_or(""));
    // A magnet link is preferred, then a download address, then a general one.
    std::string link = firstOf(item, {"magnet", "downloadURL", "url"}, stringVal).value_or("");
    if (link.empty() && infoHash.size() == 40) {
      // Only a real hash makes a link, and buildURI encodes the title so it can
      // never add parameters of its own.
      try {
        link = MagnetURI::buildURI(InfoHash::fromHex(infoHash), *title, {}, {});
      } catch (const std::exception&) {
        link.clear();
      }
    }
    if (link.empty()) continue;
    // Fills in the hash from the link when the plug-in gave none. A link that cannot be parsed as
    // a magnet leaves it empty, and the row is still kept.
    if (infoHash.empty()) {
      try {
        infoHash = MagnetURI::parse(link).infoHash.hexString();
      } catch (const std::exception&) {
        infoHash.clear();
      }
    }
    const auto size = firstOf(item, {"sizeBytes", "size"}, int64Val).value_or(0);
    const auto seeders = firstOf(item, {"seeders", "seeds"}, int64Val);
    const auto leechers = firstOf(item, {"leechers", "peers"}, int64Val);
    std::optional<TorrentCategory> category;
    if (const Json* c = member(item, "category"); c && c->is_string()) category = torrentCategoryFromRaw(c->get<std::string>());
    std::vector<std::string> badges;
    // One element that is not a string discards the plug-in's whole list; the badges found in the
    // title are added either way.
    if (const Json* b = member(item, "qualityBadges");
        b && b->is_array() && std::all_of(b->begin(), b->end(), [](const Json& e) { return e.is_string(); })) {
      for (const auto& e : *b) badges.push_back(e.get<std::string>());
    }
    for (auto& badge : SearchResultParser::extractQualityBadges(*title)) badges.push_back(std::move(badge));
    // Keeps the first occurrence and stops at five. The plug-in's badges come first, so they take
    // precedence: "1080p", "HDR" from the plug-in and "1080p", "x265" from the title give "1080p",
    // "HDR", "x265".
    std::vector<std::string> uniqueBadges;
    for (auto& badge : badges) {
      if (uniqueBadges.size() == 5) break;
      if (std::find(uniqueBadges.begin(), uniqueBadges.end(), badge) == uniqueBadges.end()) uniqueBadges.push_back(badge);
    }
    auto subtitle = firstOf(item, {"subtitle", "description"}, stringVal).value_or(sourceName + " Plugin");
    auto published = firstOf(item, {"published", "date"}, stringVal);
    // Without a positive byte count the plug-in's own text is shown, and without that the word
    // "Torrent".
    std::string sizeDisplay = size >= 1 ? ZarnByteFormatter::format(size)
                                        : stringVal(member(item, "sizeDisplay")).value_or("Torrent");
    const bool isMagnet = asciiLowercased(link).starts_with("magnet:");
    // The row number keeps ids apart when two entries share a hash: the first two rows kept end in
    // "-0" and "-1". Without a hash a fresh UUID is used, so that id differs from one search to
    // the next.
    std::string id = sourceID + "-" + (infoHash.empty() ? makeUUID() : infoHash) + "-" + std::to_string(rows.size());
    // The date stays the plug-in's text for display; it is not parsed, so publishedAt is left
    // empty.
    rows.emplace_back(DiscoverTorrentItem::Fields{
        .id = std::move(id),
        .title = *title,
        .subtitle = std::move(subtitle),
        .category = category.value_or(SearchResultParser::inferCategory(*title, defaultCategory)),
        .sizeDisplay = std::move(sizeDisplay),
        .sizeBytes = size,
        .seeders = seeders,
        .leechers = leechers,
        .publishedAt = std::nullopt,
        .publishedDisplay = std::move(published),
        .infoHashHex = infoHash.empty() ? std::nullopt : std::optional<std::string>(infoHash),
        .source = sourceName,
        .sourceID = sourceID,
        .downloadURL = std::move(link),
        .isMagnet = isMagnet,
        .qualityBadges = std::move(uniqueBadges),
    });
  }
  return rows;
}

// Called after the script has ended with exit code 0, so output that is no JSON still counts as a
// passed test. An explicit "ok" decides first, then the number of results, then the plain exit
// status.
PluginTestResult parseTestOutput(ByteView data, std::int64_t latencyMs, const std::string& pluginName) {
  const auto suffix = " (" + std::to_string(latencyMs) + " ms)";
  const auto counted = [&](std::size_t count) {
    return PluginTestResult{true, pluginName + ": " + std::to_string(count) + " result(s)" + suffix, latencyMs};
  };
  Json root;
  bool parsed = false;
  try {
    root = parseJSON(asChars(data));
    parsed = root.is_object() || root.is_array();
  } catch (const JSONDecodeError&) {
  }
  if (parsed && root.is_object()) {
    std::optional<bool> ok;
    if (const Json* v = member(root, "ok")) {
      if (v->is_boolean()) ok = v->get<bool>();
      else if (v->is_number() && (*v == 1 || *v == 0)) ok = *v == 1;
    }
    if (ok) {
      auto message = stringVal(member(root, "message"));
      // {"ok": 0} after 12 ms gives "Script test returned ok=false (12 ms)"; a message from the
      // plug-in takes the place of the fixed text.
      auto summary = message ? *message : (*ok ? "Script test passed" : "Script test returned ok=false");
      return PluginTestResult{*ok, summary + suffix, latencyMs};
    }
    // Counts the elements whatever their type, so the number can be higher than the rows
    // parseSearchOutput would keep.
    if (const Json* results = member(root, "results"); results && results->is_array()) return counted(results->size());
  }
  if (parsed && root.is_array()) return counted(root.size());
  return PluginTestResult{true, pluginName + " script verified (exit 0, " + std::to_string(latencyMs) + " ms)",
                          latencyMs};
}

namespace testing {
// Applies to runs that have not yet copied the hook; one that has keeps its copy. An empty
// function removes the hook.
void setAfterTrustCheckHook(std::function<void(const fs::path&)> hook) {
  std::lock_guard guard(hookLock());
  afterTrustCheckHook() = std::move(hook);
}
}  // namespace testing

}  // namespace zarn::PluginScriptRunner
