/*
 * Looks up a file name's lower-cased extension in one table, which decides both the media type and
 * whether the file is streamable, so a new row changes both answers.
 */
#include "ZarnTorrentCore/Model/MediaTypes.h"

#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {

const std::map<std::string, std::string>& mediaMimeTypes() {
  // Built on the first call and kept until exit, so the returned reference stays valid.
  static const std::map<std::string, std::string> table{
      {"mp4", "video/mp4"},        {"m4v", "video/x-m4v"},    {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"}, {"webm", "video/webm"},    {"avi", "video/x-msvideo"},
      {"ts", "video/mp2t"},        {"mp3", "audio/mpeg"},     {"m4a", "audio/mp4"},
      {"flac", "audio/flac"},      {"ogg", "audio/ogg"},      {"wav", "audio/wav"},
  };
  return table;
}

namespace {
std::string pathExtension(std::string_view fileName) {
  auto slash = fileName.rfind('/');
  auto last = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  // The dot is sought only after the last slash: "a.mp4/readme" has no extension, while
  // "a/b.tar.MKV" gives "mkv".
  auto dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : asciiLowercased(last.substr(dot + 1));
}
}  // namespace

std::string mediaMimeType(std::string_view fileName) {
  auto& table = mediaMimeTypes();
  auto it = table.find(pathExtension(fileName));
  return it == table.end() ? "application/octet-stream" : it->second;
}

bool isStreamableMedia(std::string_view fileName) {
  return mediaMimeTypes().count(pathExtension(fileName)) > 0;
}

}  // namespace zarn
