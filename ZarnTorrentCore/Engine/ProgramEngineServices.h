#pragma once

// What the desktop program's action models use of the running engine beyond its
// operations: the search engine's providers and history, the plug-ins folder and the
// system VPN services. Each task runs on the actor that owns the state.

#include <filesystem>
#include <string>
#include <vector>

#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/PluginTestResult.h"
#include "ZarnTorrentCore/Plugins/VPNServiceEntry.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"
#include "ZarnTorrentCore/Search/HalvornDiscoverCatalogDocument.h"
#include "ZarnTorrentCore/Search/DynamicSearchProvider.h"
#include "ZarnTorrentCore/Search/DynamicSearchRequest.h"

namespace zarn {

class EngineRuntime;

namespace ProgramEngineServices {

// The discover page's rows as the request filters and orders them (the search's own ranking).
std::vector<DiscoverTorrentItem> rankFilterAndDeduplicate(const std::vector<DiscoverTorrentItem>& items,
                                                          const DynamicSearchRequest& request);
// The rows shipped with the program, shown while no catalogue is loaded.
const std::vector<DiscoverTorrentItem>& builtInCuratedCatalog();
// The catalogue's address when the settings name none.
std::string defaultDiscoverCatalogURL();
// The record of the catalogue shipped with the program (its version and counts), held
// until the engine's first catalogue state arrives.
DiscoverCatalogSyncMeta builtInCatalogMeta();

Task<std::vector<DynamicSearchProvider>> allProviders(EngineRuntime& runtime);
Task<std::vector<std::string>> searchHistory(EngineRuntime& runtime);
Task<void> clearSearchHistory(EngineRuntime& runtime);
Task<void> setProviderEnabled(EngineRuntime& runtime, std::string id, bool enabled);
Task<void> setAllProvidersEnabled(EngineRuntime& runtime, bool enabled);
// A blank key stores none. Returns the keyring's refusal when the key could not be kept there.
Task<std::optional<std::string>> addCustomProvider(EngineRuntime& runtime, DynamicSearchProvider provider,
                                                   std::string apiKey);
Task<void> removeCustomProvider(EngineRuntime& runtime, std::string id);
// One run of the provider through the active proxy; a blank key uses the stored one.
Task<PluginTestResult> testProvider(EngineRuntime& runtime, DynamicSearchProvider provider, std::string sampleQuery,
                                    std::string apiKey);
std::filesystem::path pluginsDirectory(EngineRuntime& runtime);

// The system's VPN connections (NetworkManager), looked for in `toolFolders` first.
Task<std::vector<VPNServiceEntry>> listVPNServices(std::vector<std::filesystem::path> toolFolders);
Task<bool> toggleVPN(std::string serviceName, bool connect, std::vector<std::filesystem::path> toolFolders);

}  // namespace ProgramEngineServices
}  // namespace zarn
