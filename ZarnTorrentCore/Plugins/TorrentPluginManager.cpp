/*
 * Keeps the plug-in state on one strand and sends slow work to a blocking pool. Calls that need
 * state_ enter through onStrand, and the jobs for disk, keyring and script hashing get copies or
 * shared pointers, so they do not touch state_ themselves. Other calls may change state_ while one
 * waits for its job, so iterators into it must not be used after a co_await. Changed settings are
 * written by savePersistedConfigs, which numbers its writes in strand order. Installs, removals
 * and reloads rescan the plug-ins folder, and the result replaces the manifest map as a whole.
 */
#include "ZarnTorrentCore/Plugins/TorrentPluginManager.h"

#include <algorithm>
#include <system_error>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// The answers that read the machine's interfaces; a named function keeps the
// default out of every caller.
std::vector<NetworkInterfaceInfo> machineInterfaces() { return NetworkInterfaceMonitor::activeInterfaces(); }

}  // namespace

// Maps plug-in ids to the manifests found one level below the folder. It uses no member state, so
// it can run on the pool. Entries without a valid manifest, or with the id of a built-in plug-in,
// are left out one at a time, while a failed listing gives an empty map.
std::map<std::string, ExternalPluginEntry> TorrentPluginManager::scanExternalPlugins(const fs::path& folder) {
  std::map<std::string, ExternalPluginEntry> result;
  try {
    // On a first start the folder does not exist yet. If it cannot be created, the listing below
    // settles the outcome through its error code.
    createDirectories(folder);
  } catch (const std::system_error&) {
  }
  std::error_code ec;
  std::vector<fs::path> entries;
  // The error_code forms keep directory errors from throwing, and a failed step ends the loop.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!name.empty() && name.front() != '.') entries.push_back(it->path());
  }
  // A listing that broke off midway is dropped whole, so a part of the folder is not presented as
  // all of it.
  if (ec) return {};
  // Name order, so which of two folders with one id wins does not depend on the file system.
  std::sort(entries.begin(), entries.end());
  const auto& reserved = PluginPackageManager::reservedBuiltInIDs();
  for (const auto& entry : entries) {
    try {
      // The read is bounded by maxFileBytes, and an entry without a plugin.json is simply passed
      // over.
      auto text = readFileIfExists(entry / "plugin.json", ExternalPluginManifest::maxFileBytes);
      if (!text) continue;
      auto manifest = ExternalPluginManifest::decode(std::string_view(*text));
      manifest.validate();
      // Trimmed before the reserved check and before use as a key, so an id padded with spaces
      // counts as the same id in both places.
      manifest.id = trimWhitespaceAndNewlines(manifest.id);
      if (reserved.contains(manifest.id)) continue;
      // Copied first because the right side of the assignment below is evaluated before the left,
      // so manifest.id would already be moved from when it served as the key.
      auto id = manifest.id;
      // The later folder replaces the earlier one: if "a" and "b" both declare the id "x", the
      // entry of "b" stays.
      result[id] = ExternalPluginEntry{std::move(manifest), entry};
    } catch (const std::exception&) {
      // Not a plug-in, or a broken one: left out.
    }
  }
  return result;
}

// Reads the settings and scans the folder on the constructing thread, so the first call finds
// complete state. The config file and the secret store are shared pointers so that a pool job can
// hold its own reference to them. A supplied activeInterfaces function replaces the one that asks
// the machine.
TorrentPluginManager::TorrentPluginManager(Executor executor, Options options)
    : Actor(std::move(executor)),
      baseDirectory_(options.baseDirectory ? *options.baseDirectory : paths::engineStateDirectory()),
      pluginsDirectory_(baseDirectory_ / "plugins"),
      logger_(std::move(options.logger)),
      configFile_(std::make_shared<PluginConfigFile>(baseDirectory_ / "plugins-config.json", logger_)),
      secrets_(std::make_shared<PluginSecretStore>(options.useKeychain, keychainService, logger_)),
      searchEndpoints_(std::move(options.searchEndpoints)),
      activeInterfaces_(options.activeInterfaces ? std::move(options.activeInterfaces) : machineInterfaces) {
  // Unless the caller decides, the default search plug-ins follow useKeychain: on when the keyring
  // is used, off when it is not.
  state_.enableDefaultSearchPlugins = options.enableDefaultSearchPlugins.value_or(options.useKeychain);
  state_.persistedConfigs = configFile_->load();
  state_.externalManifests = scanExternalPlugins(pluginsDirectory_);
}

// The logger is optional, and testing it here spares the callers from doing so.
void TorrentPluginManager::log(ZarnLogLevel level, std::string_view category, const std::string& message) const {
  if (logger_) logger_->log(level, category, message);
}

// Call this on the strand after changing persistedConfigs. The bytes and their number are taken
// together before the first suspension, so a higher number means newer settings.
Task<void> TorrentPluginManager::savePersistedConfigs() {
  auto bytes = PluginConfigFile::encode(state_.persistedConfigs);
  // Pool jobs may run in a different order than they were queued. The number goes along with the
  // bytes so that write 7 can be known as newer than write 6, whichever starts first.
  auto generation = ++saveGeneration_;
  auto file = configFile_;
  auto write = [file, generation, bytes = std::move(bytes)] { file->write(generation, bytes); };
  co_await runBlocking(std::move(write));
}

// Keyring reads can block, so they run on the pool. The job owns its account list and a reference
// to the store, and needs nothing else from the manager.
Task<PluginSecretValues> TorrentPluginManager::loadSecrets(std::vector<std::string> accounts) {
  auto store = secrets_;
  auto load = [store, accounts = std::move(accounts)] { return store->loadMany(accounts); };
  co_return co_await runBlocking(std::move(load));
}

Task<std::int64_t> TorrentPluginManager::reloadExternalPlugins() {
  return onStrand([this]() -> Task<std::int64_t> {
    auto folder = pluginsDirectory_;
    auto scan = [folder] { return scanExternalPlugins(folder); };
    auto scanned = co_await runBlocking(std::move(scan));
    // Back on the strand, the whole map is replaced, so plug-ins whose folders have gone
    // disappear. Their stored settings are not erased here, unlike in uninstallPlugin.
    state_.externalManifests = std::move(scanned);
    auto count = static_cast<std::int64_t>(state_.externalManifests.size());
    log(ZarnLogLevel::info, "plugin",
        "Reloaded " + std::to_string(count) + " external plugin(s) from " + pluginsDirectory_.string());
    co_return count;
  });
}

// Describes the state as it was when the call began; a setting changed during the build appears in
// the next call.
Task<std::vector<PluginSnapshot>> TorrentPluginManager::snapshots() {
  return onStrand([this]() -> Task<std::vector<PluginSnapshot>> {
    // The whole build runs on a copy off the strand: it reads the keyring and hashes scripts.
    auto state = state_;
    auto store = secrets_;
    auto interfaces = activeInterfaces_;
    auto build = [state = std::move(state), store, interfaces] {
      auto secrets = store->loadMany(state.allSecretAccounts());
      PluginScriptHashes hashes;
      for (const auto& id : state.idsNeedingScriptHash()) {
        // Relies on idsNeedingScriptHash naming external plug-ins alone. The lookup stands outside
        // the try block, so an unknown id would fail the whole build.
        const auto& entry = state.externalManifests.at(id);
        try {
          hashes[id] = PluginScriptRunner::scriptSHA256(entry.manifest, entry.folderURL);
        } catch (const std::exception&) {
          // An unreadable script is recorded as an id without a hash, so one broken plug-in does
          // not spoil the list and still differs from one that needs no hash.
          hashes[id] = std::nullopt;
        }
      }
      std::vector<NetworkInterfaceInfo> active;
      // The interfaces are read just for the VPN shield; with it off, an empty list spares the
      // system query.
      if (state.isEnabled("vpn-shield")) active = interfaces();
      return state.snapshots(secrets, hashes, active);
    };
    co_return co_await runBlocking(std::move(build));
  });
}

Task<std::int64_t> TorrentPluginManager::activePluginsCount() {
  return onStrand([this]() -> Task<std::int64_t> { co_return state_.activePluginsCount(); });
}

Task<bool> TorrentPluginManager::isEnabled(std::string id) {
  return onStrand([this, id = std::move(id)]() -> Task<bool> { co_return state_.isEnabled(id); });
}

// The change is in memory before the file is written, so calls that run during the write already
// see the new value.
Task<void> TorrentPluginManager::setPluginEnabled(std::string id, bool enabled) {
  return onStrand([this, id = std::move(id), enabled]() -> Task<void> {
    state_.setPluginEnabled(id, enabled);
    log(ZarnLogLevel::info, "plugin", "Plugin '" + id + "' " + (enabled ? "enabled" : "disabled"));
    co_await savePersistedConfigs();
  });
}

// The result tells whether the store reported success for each secret it was given to write. The
// settings file is written first and the secrets follow.
Task<bool> TorrentPluginManager::updatePluginConfig(std::string id, std::map<std::string, std::string> values,
                                                    std::map<std::string, std::string> secrets) {
  return onStrand([this, id = std::move(id), values = std::move(values),
                   secrets = std::move(secrets)]() -> Task<bool> {
    auto toStore = state_.applyConfigUpdate(id, values, secrets);
    co_await savePersistedConfigs();
    auto store = secrets_;
    auto apply = [store, toStore = std::move(toStore)] {
      // Starts as true, so an update that stores no secret, or just removes some, reports success.
      bool inKeyring = true;
      for (const auto& [account, value] : toStore) {
        // An empty value deletes the stored secret. In the other branch the call stands to the
        // left of &&, so the remaining secrets are still stored after one has failed; the other
        // way round, the first false would skip them.
        if (value.empty())
          store->remove(account);
        else
          inKeyring = store->store(account, value) && inKeyring;
      }
      return inKeyring;
    };
    const bool inKeyring = co_await runBlocking(std::move(apply));
    log(ZarnLogLevel::info, "plugin", "Updated configuration for plugin '" + id + "'");
    co_return inKeyring;
  });
}

Task<std::optional<ActiveProxyConfig>> TorrentPluginManager::activeProxyConfig() {
  return onStrand([this]() -> Task<std::optional<ActiveProxyConfig>> {
    // With no proxy plug-in on there is none, whatever the keyring holds: no trip to the
    // pool to read it, and no copy of the state.
    if (!state_.activeProxyConfig({})) co_return std::nullopt;
    // The copy keeps both steps on one state: the accounts asked for and the proxy built from
    // their values match even if a setting changes during the read.
    auto state = state_;
    auto secrets = co_await loadSecrets(state.proxySecretAccounts());
    co_return state.activeProxyConfig(secrets);
  });
}

// Answers from memory without suspending, so the facts belong to one moment and no keyring access
// is needed.
Task<TorrentPluginManager::TelemetryFacts> TorrentPluginManager::telemetryFacts() {
  return onStrand([this]() -> Task<TelemetryFacts> {
    TelemetryFacts facts;
    // The label and the shield need no password.
    if (auto proxy = state_.activeProxyConfig({})) {
      facts.proxyLabel = proxy->displayLabel();
      facts.proxyStrictShield = proxy->strictNoDirectUDP();
    }
    facts.activePluginsCount = state_.activePluginsCount();
    facts.lastExitIP = state_.lastDetectedExitIP;
    co_return facts;
  });
}

Task<std::optional<std::string>> TorrentPluginManager::vpnShieldRecommendedInterface() {
  return onStrand([this]() -> Task<std::optional<std::string>> {
    // Tested first, so a disabled shield costs no query of the interfaces.
    if (!state_.isEnabled("vpn-shield")) co_return std::nullopt;
    co_return state_.vpnShieldRecommendedInterface(activeInterfaces_());
  });
}

Task<std::vector<std::string>> TorrentPluginManager::extraTrackersFromPlugins() {
  return onStrand([this]() -> Task<std::vector<std::string>> { co_return state_.extraTrackersFromPlugins(); });
}

Task<std::optional<std::string>> TorrentPluginManager::lastExitIP() {
  return onStrand([this]() -> Task<std::optional<std::string>> { co_return state_.lastDetectedExitIP; });
}

Task<bool> TorrentPluginManager::isProxyPlugin(std::string id) {
  return onStrand([this, id = std::move(id)]() -> Task<bool> { co_return state_.isProxyPlugin(id); });
}

Task<std::vector<std::string>> TorrentPluginManager::allProxyPluginIDs() {
  return onStrand([this]() -> Task<std::vector<std::string>> { co_return state_.allProxyPluginIDs(); });
}

Task<std::vector<ExternalPluginSearchTarget>> TorrentPluginManager::enabledSearchPluginTargets() {
  return onStrand([this]() -> Task<std::vector<ExternalPluginSearchTarget>> {
    auto state = state_;
    // The accounts of the proxy and of the search targets are joined so that one trip to the pool
    // reads them all. Proxy and targets are then built from the same copy and the same secrets.
    auto accounts = state.proxySecretAccounts();
    auto more = searchTargetSecretAccounts(state);
    accounts.insert(accounts.end(), more.begin(), more.end());
    auto secrets = co_await loadSecrets(std::move(accounts));
    auto proxy = state.activeProxyConfig(secrets);
    co_return buildPluginSearchTargets(state, secrets, proxy, searchEndpoints_);
  });
}

// Enters the strand just to collect the targets; the searches run outside it, so a slow source
// does not hold up other calls. A blank query returns before any secret is read.
Task<std::vector<DiscoverTorrentItem>> TorrentPluginManager::searchWithEnabledPlugins(std::string query) {
  auto trimmed = trimWhitespaceAndNewlines(query);
  if (trimmed.empty()) co_return std::vector<DiscoverTorrentItem>{};
  auto targets = co_await enabledSearchPluginTargets();
  co_return co_await searchAllPluginTargets(std::move(targets), std::move(trimmed));
}

// Runs on the strand. The new manifests go in first, so the state's own step for the result works
// with the plug-in already listed. It changes memory alone, and the install methods save
// afterwards.
void TorrentPluginManager::applyPostInstallState(const PluginInstallResult& result,
                                                 std::map<std::string, ExternalPluginEntry> scanned) {
  state_.externalManifests = std::move(scanned);
  state_.applyPostInstallState(result);
  log(ZarnLogLevel::info, "plugin",
      "Installed external plugin '" + result.manifest.id + "' v" + result.manifest.version +
          " (upgrade: " + (result.wasUpgrade ? "true" : "false") + ")");
}

Task<PluginInstallResult> TorrentPluginManager::installPlugin(fs::path source) {
  return onStrand([this, source = std::move(source)]() -> Task<PluginInstallResult> {
    // Install and scan share one job, so the scan sees the files just installed. If the install
    // throws, state_ has not been touched.
    auto install = [source, folder = pluginsDirectory_] {
      auto result = PluginPackageManager::installPlugin(source, folder);
      return std::pair(std::move(result), scanExternalPlugins(folder));
    };
    auto [result, scanned] = co_await runBlocking(std::move(install));
    applyPostInstallState(result, std::move(scanned));
    co_await savePersistedConfigs();
    co_return result;
  });
}

Task<PluginInstallResult> TorrentPluginManager::installPluginFromRemoteURL(std::string urlString,
                                                                         std::optional<std::string> expectedSHA256) {
  return onStrand([this, urlString = std::move(urlString),
                   expectedSHA256 = std::move(expectedSHA256)]() -> Task<PluginInstallResult> {
    // The download uses the active proxy, so the proxy's secrets must be read before it starts.
    auto state = state_;
    auto secrets = co_await loadSecrets(state.proxySecretAccounts());
    auto proxy = state.activeProxyConfig(secrets);
    auto result = co_await PluginPackageManager::installPluginFromRemoteURL(urlString, expectedSHA256,
                                                                           pluginsDirectory_, proxy);
    // The remote install is awaited itself and is not a blocking function, so the scan that
    // follows it needs a pool job of its own.
    auto scan = [folder = pluginsDirectory_] { return scanExternalPlugins(folder); };
    auto scanned = co_await runBlocking(std::move(scan));
    applyPostInstallState(result, std::move(scanned));
    co_await savePersistedConfigs();
    co_return result;
  });
}

Task<void> TorrentPluginManager::uninstallPlugin(std::string id) {
  return onStrand([this, id = std::move(id)]() -> Task<void> {
    auto entry = state_.externalManifests.find(id);
    if (entry == state_.externalManifests.end()) throw PluginSDKError::notFound(id);
    // Collected while the plug-in is still registered; once the scan below has replaced the map,
    // its manifest is gone.
    auto accounts = state_.secretAccounts(id);
    // The folder goes first: when it cannot be deleted, no secret is lost.
    auto remove = [folder = entry->second.folderURL, plugins = pluginsDirectory_, accounts, store = secrets_] {
      PluginPackageManager::uninstallPlugin(folder, plugins);
      for (const auto& account : accounts) store->remove(account);
      return scanExternalPlugins(plugins);
    };
    // The state is changed after the job has succeeded, so a folder that cannot be deleted leaves
    // settings and manifests as they were. The iterator found above is not used from here on,
    // because another call may have replaced the map during the wait.
    auto scanned = co_await runBlocking(std::move(remove));
    state_.persistedConfigs.erase(id);
    state_.lastTestResults.erase(id);
    state_.externalManifests = std::move(scanned);
    co_await savePersistedConfigs();
    log(ZarnLogLevel::info, "plugin", "Uninstalled external plugin '" + id + "'");
  });
}

Task<fs::path> TorrentPluginManager::exportPlugin(std::string id, fs::path directory) {
  return onStrand([this, id = std::move(id), directory = std::move(directory)]() -> Task<fs::path> {
    auto entry = state_.externalManifests.find(id);
    if (entry == state_.externalManifests.end()) throw PluginSDKError::notFound(id);
    // The target is the directory plus the id: "/tmp/out" and "demo" give "/tmp/out/demo". The
    // entry is copied so that the job does not depend on the map.
    auto pack = [entry = entry->second, target = directory / id] {
      return PluginPackageManager::exportPlugin(entry.folderURL, entry.manifest, target);
    };
    co_return co_await runBlocking(std::move(pack));
  });
}

// Trust is stored as the SHA-256 of the script as it was read at approval, which ties the approval
// to that content. An unknown id throws notFound in both directions.
Task<void> TorrentPluginManager::trustPluginExecution(std::string id, bool trusted) {
  return onStrand([this, id = std::move(id), trusted]() -> Task<void> {
    auto entry = state_.externalManifests.find(id);
    if (entry == state_.externalManifests.end()) throw PluginSDKError::notFound(id);
    // Stays empty when trust is withdrawn, and storing it empty is what revokes an earlier
    // approval.
    std::optional<std::string> hash;
    if (trusted) {
      auto hashScript = [manifest = entry->second.manifest, folder = entry->second.folderURL] {
        return PluginScriptRunner::scriptSHA256(manifest, folder);
      };
      hash = co_await runBlocking(std::move(hashScript));
      // Removed while its script was being read: nothing to approve.
      if (!state_.externalManifests.contains(id)) throw PluginSDKError::notFound(id);
      log(ZarnLogLevel::info, "security",
          "Approved execution trust for plugin '" + id + "' (SHA-256 " + hash->substr(0, 12) + "\u2026)");
    } else {
      log(ZarnLogLevel::info, "security", "Revoked execution trust for plugin '" + id + "'");
    }
    // The index operator creates the settings entry if the plug-in has none yet, which is why the
    // check for a plug-in removed meanwhile has to come before it.
    state_.persistedConfigs[id].trustedScriptSHA256 = hash;
    co_await savePersistedConfigs();
  });
}

Task<GeneratedPluginTemplate> TorrentPluginManager::generateTemplatePlugin(PluginTemplateKind kind) {
  return onStrand([this, kind]() -> Task<GeneratedPluginTemplate> {
    // Brings both results of one pool job back to the strand, where the scan replaces the
    // manifests.
    struct Generated {
      GeneratedPluginTemplate plugin;
      std::map<std::string, ExternalPluginEntry> scanned;
    };
    auto generate = [kind, folder = pluginsDirectory_] {
      auto plugin = PluginPackageManager::generateTemplate(kind, folder);
      return Generated{std::move(plugin), scanExternalPlugins(folder)};
    };
    auto generated = co_await runBlocking(std::move(generate));
    state_.externalManifests = std::move(generated.scanned);
    log(ZarnLogLevel::info, "plugin",
        "Generated template plugin '" + generated.plugin.manifest.id + "' (" + std::string(rawValue(kind)) + ")");
    // A member of a local object is not moved by a plain return, so the move is spelled out to
    // avoid a copy.
    co_return std::move(generated.plugin);
  });
}

Task<fs::path> TorrentPluginManager::generateSampleExternalPlugin() {
  // Enters the strand through generateTemplatePlugin, so the manifests are already refreshed when
  // the folder is returned.
  auto generated = co_await generateTemplatePlugin(PluginTemplateKind::trackerPack);
  co_return generated.folderURL;
}

// Keeps the latest result for each id in memory and does not write the settings file; uninstalling
// the plug-in drops it.
Task<void> TorrentPluginManager::recordTestResult(std::string id, PluginTestResult result) {
  return onStrand([this, id = std::move(id), result = std::move(result)]() -> Task<void> {
    state_.lastTestResults[id] = result;
    // Without a co_return the lambda would not be a coroutine and could not produce its Task.
    co_return;
  });
}

// Replaces the previous address, which lastExitIP and telemetryFacts then report.
Task<void> TorrentPluginManager::recordExitIP(std::string ip) {
  return onStrand([this, ip = std::move(ip)]() -> Task<void> {
    state_.lastDetectedExitIP = ip;
    co_return;
  });
}

Task<std::map<std::string, std::string>> TorrentPluginManager::resolvedNonSecretValues(std::string id) {
  return onStrand([this, id = std::move(id)]() -> Task<std::map<std::string, std::string>> {
    co_return state_.resolvedNonSecretValues(id);
  });
}

Task<std::map<std::string, std::string>> TorrentPluginManager::resolvedSecretValues(std::string id) {
  return onStrand([this, id = std::move(id)]() -> Task<std::map<std::string, std::string>> {
    // Accounts and values are resolved against the same copy, so a change made during the keyring
    // read cannot mix two states.
    auto state = state_;
    auto secrets = co_await loadSecrets(state.secretAccounts(id));
    co_return state.resolvedSecretValues(id, secrets);
  });
}

// Does not enter the strand, as it uses the shared store and its own arguments but not state_. The
// plug-in id is therefore not checked against the known plug-ins.
Task<std::optional<std::string>> TorrentPluginManager::loadSecret(std::string pluginID, std::string fieldID) {
  auto store = secrets_;
  auto account = pluginSecretAccount(pluginID, fieldID);
  auto load = [store, account] { return store->load(account); };
  co_return co_await runBlocking(std::move(load));
}

}  // namespace zarn
