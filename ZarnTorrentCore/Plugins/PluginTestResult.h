#pragma once

// The record lives with the models so the search engine's provider test can return it.
#include "ZarnTorrentCore/Model/PluginTestResult.h"
