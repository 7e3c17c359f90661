/*
 * The plug-in's entry point. The host data server calls it once after
 * loading libremote_presence.so (found by its plain name with dlsym); it
 * registers the plug-in's handler factory with the connection manager.
 */
#ifndef RP_PLUGIN_RPHANDLERINIT_H
#define RP_PLUGIN_RPHANDLERINIT_H

#include "common/rp_export.h"

class ConnectionManager;

extern "C" RP_EXPORT void rpHandlerInit(ConnectionManager* manager);

#endif  // RP_PLUGIN_RPHANDLERINIT_H
