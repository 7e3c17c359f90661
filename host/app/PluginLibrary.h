/*
 * Loads a plug-in library the way the controller's data server does:
 * dlopen by path, then its entry point rpHandlerInit by its plain name.
 * The library stays loaded for the rest of the process, as the factory it
 * registers does.
 */
#ifndef RP_HOST_APP_PLUGINLIBRARY_H
#define RP_HOST_APP_PLUGINLIBRARY_H

#include <string>

class ConnectionManager;

typedef void (*RpHandlerInitFunction)(ConnectionManager*);

struct PluginLibrary {
  void* handle = nullptr;
  RpHandlerInitFunction init = nullptr;
};

// On failure returns false and puts the loader's reason (dlerror) in `error`.
bool loadPluginLibrary(const std::string& path, PluginLibrary& plugin, std::string& error);

#endif  // RP_HOST_APP_PLUGINLIBRARY_H
