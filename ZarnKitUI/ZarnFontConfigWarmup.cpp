/*
 * Runs FcInit on a thread that is joined at destruction, since destroying a joinable std::thread
 * terminates the program.
 */
#include "ZarnKitUI/ZarnFontConfigWarmup.h"

#include <fontconfig/fontconfig.h>

namespace zarn {

ZarnFontConfigWarmup::ZarnFontConfigWarmup() : loader_([] { FcInit(); }) {}

ZarnFontConfigWarmup::~ZarnFontConfigWarmup() {
  if (loader_.joinable()) loader_.join();
}

}  // namespace zarn
