#pragma once

#include <string>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn::TorrentLabels {

std::string status(TorrentStatus value, ZarnLanguage language);
std::string category(TorrentCategory value, ZarnLanguage language);
std::string priority(FilePriority value, ZarnLanguage language);
std::string sort(TorrentSortOrder value, ZarnLanguage language);
// A number with a fixed count of decimals and "." as the separator, whatever the locale.
std::string number(double value, int decimals);

}  // namespace zarn::TorrentLabels
