#include <gtest/gtest.h>

#include "ZarnKitUI/ZarnSceneGraphChoice.h"

namespace zarn {
namespace {

// The suite's X server draws OpenGL with Mesa's llvmpipe (LIBGL_ALWAYS_SOFTWARE): the probe
// reads that renderer from a real context and takes it for software.
TEST(SceneGraphProbe, ReadsTheSoftwareRendererOfTheDisplay) {
  const std::string renderer = zarnGLRenderer();
  EXPECT_TRUE(isSoftwareGLRenderer(renderer)) << renderer;
}

}  // namespace
}  // namespace zarn
