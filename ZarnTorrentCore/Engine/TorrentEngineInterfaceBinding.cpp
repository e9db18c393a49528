#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"

namespace zarn {

TorrentEngineEnvironment TorrentEngine::withInterfaceBinding(TorrentEngineEnvironment environment) {
  if (!environment.interfaceBinding) environment.interfaceBinding = std::make_shared<InterfaceBinding>();
  if (!environment.hostNameLookup) environment.hostNameLookup = std::make_shared<HostNameLookup>(environment.clock);
  return environment;
}

void TorrentEngine::applyBoundInterfaceBinding() {
  environment_.interfaceBinding->setInterfaceName(settings_.boundNetworkInterface);
  // The HTTP client is shared by the whole process; the engine that applied last
  // binds it, and none does once that engine is gone.
  ProxiedHTTPClient::useInterfaceBinding(environment_.interfaceBinding);
}

}  // namespace zarn
