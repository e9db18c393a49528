// Drives the credits account from the command line, one JSON line per result:
//
//   credits-tool [--gateway URL] [--account-dir DIR] [--portal URL] COMMAND
//     profile                          the account's profile
//     budget save [--app A] [--daily N] [--monthly N] [--threshold N]
//     budget delete [--app A]
//     token TEXT                       keeps a pasted token
//     sign-in --browser [--no-open]    prints {"connectURL":…} first, then the outcome
//     sign-in --device                 prints the codes first, then the outcome
//     sign-out
//
// The token lives in the system keyring (in memory when there is none: "keyring" says
// which). Failures print {"error":…} and exit 1; bad arguments exit 2.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Account/ZarnCreditsAccountManager.h"
#include "ZarnKit/Account/ZarnCreditsAccountStore.h"
#include "ZarnKit/Account/ZarnCreditsError.h"
#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Platform/Subprocess.h"
#include "ZarnKit/Platform/ZarnBinaryLocator.h"
#include "ZarnKit/Runtime/RunToEnd.h"

namespace zarn {
namespace {

// Runs one account command and reports it as JSON on standard output. parse() separates options
// from command words, and run() builds the account manager from the options and picks a branch by
// the words. Most branches drive a coroutine to its end with runToEnd(); device sign-in runs its
// own event loop instead and watches the account state to know when to stop. Exceptions thrown by
// a command are caught in one place and become an error line.
constexpr int kExitOK = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Arguments {
  std::optional<std::string> gateway;
  std::optional<std::string> accountDir;
  std::optional<std::string> portal;
  std::optional<std::string> app;
  // Empty means the option was not given, which stays distinct from a given 0.
  std::optional<double> daily, monthly, threshold;
  bool noOpen = false;
  std::vector<std::string> words;
};

// Flushes each line, which matters for sign-in: the link or codes must be visible while the
// program is still waiting.
void emit(const Json& json) { std::cout << json.dump() << std::endl; }

// Accepts the text only if all of it was consumed: "5" passes, while "5usd" stops after one
// character and is refused. std::stod throws on text with no number and on values out of range,
// and both end as an empty result.
std::optional<double> number(const std::string& text) {
  try {
    std::size_t used = 0;
    double value = std::stod(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Words it does not recognise are kept as command words, and "--browser" and "--device" reach
// run() that way. Options may therefore stand before, between or after the command words.
std::optional<Arguments> parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--gateway") args.gateway = value();
    else if (a == "--account-dir") args.accountDir = value();
    else if (a == "--portal") args.portal = value();
    else if (a == "--app") args.app = value();
    else if (a == "--no-open") args.noOpen = true;
    else if (a == "--daily" || a == "--monthly" || a == "--threshold") {
      // A missing or malformed number rejects the whole command line, so no budget is saved with a
      // limit silently left out.
      auto text = value();
      auto n = text ? number(*text) : std::nullopt;
      if (!n) return std::nullopt;
      (a == "--daily" ? args.daily : a == "--monthly" ? args.monthly : args.threshold) = n;
    } else args.words.push_back(a);
  }
  return args;
}

void openWithDesktop(const std::string& url) {
  // Does nothing when xdg-open is not on the search path. The address is passed as an argument of
  // its own.
  if (auto opener = ZarnBinaryLocator::findOnSearchPath("xdg-open"))
    Subprocess::spawnDetached(*opener, {url}, Subprocess::currentEnvironment());
}

// Takes an exception_ptr so that run() can pass on whatever was thrown, whatever its type.
int failed(const std::exception_ptr& error) {
  emit(Json{{"error", creditsErrorMessage(error)}});
  return kExitFailed;
}

// Learns the outcome from state changes, not from the coroutine's result. The observer is set
// before the sign-in is queued, and nothing queued runs until context.run(), so no early change is
// missed.
int deviceSignIn(const std::shared_ptr<ZarnCreditsAccountManager>& manager) {
  asio::io_context context;
  auto store = ZarnCreditsAccountStore::create(context.get_executor(), manager);
  bool printedCodes = false;
  bool started = false;
  std::optional<ZarnCreditsAccountState> last;
  store->setObserver([&](const ZarnCreditsAccountState& s) {
    // The state can be reported many times while the codes are pending; the flag prints them once.
    if (s.pendingDeviceSignIn && !printedCodes) {
      printedCodes = true;
      emit(Json{{"userCode", s.pendingDeviceSignIn->userCode},
                {"verificationURI", s.pendingDeviceSignIn->verificationURI},
                {"verificationURIComplete", s.pendingDeviceSignIn->verificationURIComplete}});
    }
    if (s.isSigningIn) started = true;
    // An idle state seen before the sign-in begins must not count as its end. With the sequence
    // idle, signing in, idle, only the third report stops the loop.
    if (started && !s.isSigningIn) {
      last = s;
      context.stop();
    }
  });
  asio::co_spawn(context, store->startDeviceSignIn(), asio::detached);
  context.run();
  // `last` stays empty if the loop ran out of work before an end was seen; that case and a final
  // state without an error text share the general message.
  if (!last || !last->isSignedIn) {
    emit(Json{{"error", last && last->lastError ? *last->lastError : std::string("Device sign-in ended.")}});
    return kExitFailed;
  }
  emit(Json{{"signedIn", true}, {"keyring", !manager->keyringUnavailable()}});
  return kExitOK;
}

int run(const Arguments& args) {
  ZarnCreditsAccountManagerOptions options;
  options.gatewayURLOverride = args.gateway;
  // Assigned only when given, so the manager's default folder stays in place otherwise.
  if (args.accountDir) options.accountDirectory = *args.accountDir;
  options.openBrowser = openWithDesktop;
  auto manager = std::make_shared<ZarnCreditsAccountManager>(std::move(options));
  const auto& w = args.words;
  try {
    // Each branch checks the exact number of words, so a surplus word leads to the usage text
    // instead of being ignored.
    if (w.size() == 1 && w[0] == "profile") {
      emit(Json(runToEnd(manager->fetchProfile())));
    } else if (w.size() == 2 && w[0] == "budget" && w[1] == "save") {
      auto status = runToEnd(manager->saveAppBudget(args.app.value_or(zarnCreditsRunningAppName()), args.daily,
                                                    args.monthly, args.threshold));
      // The manager may return no status; the line then carries null.
      emit(Json{{"budget", status ? Json(*status) : Json(nullptr)}});
    } else if (w.size() == 2 && w[0] == "budget" && w[1] == "delete") {
      // Resolved once, so the printed name is the one the deletion was asked for.
      std::string app = args.app.value_or(zarnCreditsRunningAppName());
      runToEnd(manager->deleteAppBudget(app));
      emit(Json{{"deleted", app}});
    } else if (w.size() == 2 && w[0] == "token") {
      // Also true for an empty string, so a blank token never reaches the manager to be stored.
      if (w[1].find_first_not_of(" \t\r\n") == std::string::npos) {
        emit(Json{{"error", "Please paste a valid Halvorn token."}});
        return kExitFailed;
      }
      manager->saveTokenNow(w[1]);
      emit(Json{{"saved", true}, {"keyring", !manager->keyringUnavailable()}});
    } else if (w.size() == 2 && w[0] == "sign-in" && w[1] == "--browser") {
      std::string portal = args.portal.value_or(std::string(ZarnCreditsGateway::defaultPortalURL));
      std::function<void(const std::string&)> announce = [](const std::string& url) { emit(Json{{"connectURL", url}}); };
      runToEnd(manager->startOneClickSignIn(portal, ZarnCreditsAccountStore::browserSignInTimeoutSeconds,
                                            !args.noOpen, {}, std::move(announce)));
      emit(Json{{"signedIn", true}, {"keyring", !manager->keyringUnavailable()}});
    } else if (w.size() == 2 && w[0] == "sign-in" && w[1] == "--device") {
      // Returns directly because the device flow prints its own outcome and chooses its own exit
      // code.
      return deviceSignIn(manager);
    } else if (w.size() == 1 && w[0] == "sign-out") {
      runToEnd(manager->signOut());
      emit(Json{{"signedOut", true}});
    } else {
      std::cerr << "usage: credits-tool [--gateway URL] [--account-dir DIR] [--portal URL] "
                   "profile | budget save|delete | token TEXT | sign-in --browser [--no-open] | sign-in --device | sign-out\n";
      return kExitUsage;
    }
  } catch (...) {
    return failed(std::current_exception());
  }
  return kExitOK;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  auto args = zarn::parse(argc, argv);
  // Only malformed numbers end here; an unknown command passes parse() and is refused in run()
  // with the same exit code.
  if (!args) {
    std::cerr << "credits-tool: bad arguments\n";
    return zarn::kExitUsage;
  }
  return zarn::run(*args);
}
