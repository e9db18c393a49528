#include "ZarnKit/Foundation/SharedLibrary.h"

#include <dlfcn.h>

namespace zarn {

void SharedLibrary::open() {
  if (handle_) return;
  // Every function is bound at once, so a missing dependency fails here, not at a call.
  handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    throw SharedLibraryError("The library " + soname_ + " could not be loaded: " + (why ? why : "unknown reason"));
  }
}

void* SharedLibrary::address(const char* name) const {
  if (!handle_) throw SharedLibraryError("The library " + soname_ + " is not loaded");
  dlerror();
  void* found = dlsym(handle_, name);
  if (!found) throw SharedLibraryError("The library " + soname_ + " lacks the function " + name);
  return found;
}

}  // namespace zarn
