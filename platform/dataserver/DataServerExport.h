/*
 * Export marker of the host data-server library. Its classes are the host's
 * interface: a plug-in derives from them, so they stay visible even where
 * the plug-in is compiled with hidden visibility.
 */
#ifndef RP_PLATFORM_DATASERVER_DATASERVEREXPORT_H
#define RP_PLATFORM_DATASERVER_DATASERVEREXPORT_H

#define DS_EXPORT __attribute__((visibility("default")))

#endif  // RP_PLATFORM_DATASERVER_DATASERVEREXPORT_H
