#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zarn {

// The media types the stream server plays, by lower-case file extension.
const std::map<std::string, std::string>& mediaMimeTypes();
// The type for a file name; "application/octet-stream" when it is not media.
std::string mediaMimeType(std::string_view fileName);
bool isStreamableMedia(std::string_view fileName);

}  // namespace zarn
