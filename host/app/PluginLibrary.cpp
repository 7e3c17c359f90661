/*
 * Opens a shared library, finds its entry point and fills in the caller's PluginLibrary, which
 * stays untouched on failure.
 */
#include "host/app/PluginLibrary.h"

#include <dlfcn.h>

namespace {

// dlerror() clears its message when read, so it is called once and the result kept.
std::string loaderError(const char* fallback) {
  const char* reason = dlerror();
  return reason != nullptr ? reason : fallback;
}

}  // namespace

bool loadPluginLibrary(const std::string& path, PluginLibrary& plugin, std::string& error) {
  dlerror();
  // RTLD_NOW: a missing symbol is reported here, not in the middle of a request.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = "cannot load plug-in " + path + ": " + loaderError("unknown reason");
    return false;
  }
  // Clears any older message, so that a null symbol is not explained by an unrelated error.
  dlerror();
  void* symbol = dlsym(handle, "rpHandlerInit");
  if (symbol == nullptr) {
    error = "plug-in " + path + " has no rpHandlerInit: " + loaderError("the symbol is null");
    dlclose(handle);
    return false;
  }
  plugin.handle = handle;
  plugin.init = reinterpret_cast<RpHandlerInitFunction>(symbol);
  return true;
}
