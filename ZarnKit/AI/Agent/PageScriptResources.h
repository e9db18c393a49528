#pragma once

#include <string_view>

// Bodies of the page scripts, compiled in from Resources/*.js. Each body is indented
// for its place inside the script's outer function.
namespace zarn::page_scripts {

extern const std::string_view kFindElement;    // normalizeRef, findEl
extern const std::string_view kHighlightRing;  // showHighlightRing
extern const std::string_view kSnapshot;
extern const std::string_view kExtractText;
extern const std::string_view kInspect;
extern const std::string_view kClick;
extern const std::string_view kFill;
extern const std::string_view kPressKey;
extern const std::string_view kScroll;

}  // namespace zarn::page_scripts
