#pragma once

#include <string>
#include <string_view>

namespace zarn {

// How Qt Quick draws the suite's windows. Without a GPU, OpenGL is Mesa's software
// rasterizer (llvmpipe with libLLVM, or softpipe): Qt Quick's own software renderer then
// draws the same views at a fraction of the memory and start-up.
enum class ZarnSceneGraph { QtDefault, Software };

struct ZarnSceneGraphFacts {
  // QT_QUICK_BACKEND or QSG_RHI_BACKEND set: the user chose, Qt follows that choice.
  bool chosenByUser = false;
  // A GPU device node (DRM or NVIDIA's) exists; without one OpenGL can only be software.
  bool gpuDevice = false;
  // GL_RENDERER of an OpenGL context, asked only when there is a GPU device; empty when
  // that context could not be made.
  std::string glRenderer;
};

// Whether GL_RENDERER names a software rasterizer.
bool isSoftwareGLRenderer(std::string_view renderer);

ZarnSceneGraph chooseZarnSceneGraph(const ZarnSceneGraphFacts& facts);

// GL_RENDERER of an offscreen OpenGL context of the running application; empty when none
// can be made.
std::string zarnGLRenderer();

// Gathers the facts the choice needs (the OpenGL probe only with a GPU device) and sets
// it; call after the application object is made and before the first Qt Quick window.
ZarnSceneGraph applyZarnSceneGraphChoice();

}  // namespace zarn
