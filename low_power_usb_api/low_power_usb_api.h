/*
 * Low-power USB mode and the virtual-disk files.
 *
 * The mode is the absence of the marker file named by lpusb_file; a change
 * reconfigures the KVM server with reconfig_call. The vdisk configuration
 * and usage texts are read and written under whole-file locks (flock:
 * shared to read, exclusive to write). Plain C functions and variables,
 * exported under their own names. Failures go to the system log, each
 * message starting "low_power_usb_api.cpp:LINE:".
 */
#ifndef RP_LOW_POWER_USB_API_LOW_POWER_USB_API_H
#define RP_LOW_POWER_USB_API_LOW_POWER_USB_API_H

#include "common/rp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The marker's path, "/mnt/jffs2/low_power_usb_disabled" at start. Both
 * variables are writable and read afresh at every call, so a component may
 * point them elsewhere; the text must live as long as it is used. */
RP_EXPORT extern const char* lpusb_file;
/* The reconfiguration command, handed to /bin/sh unchanged; at start
 * "zelt_control recfg >/dev/null 2>&1". Shell status 0 means reconfigured,
 * anything else not. */
RP_EXPORT extern const char* reconfig_call;

/* 1 when the marker is absent (stat fails, for any reason): the mode is on;
 * 0 when something exists at the path, whatever kind of file. */
RP_EXPORT int is_low_power_usb_enabled(void);

/* Switches the mode: enable non-zero for on (removes the marker), 0 for off
 * (creates it empty, mode 0600). A mode already in force changes nothing
 * and runs nothing; when the marker cannot be created or removed the mode
 * stays and nothing runs. After a change, runs reconfig_call and blocks
 * while it runs; when it fails, calls background_reconfig. No result: the
 * outcome is in the system log and in is_low_power_usb_enabled. */
RP_EXPORT void configure_low_power_usb(int enable);

/* Arranges one more run of reconfig_call five seconds from now, in a
 * detached worker, and returns once the worker exists, without waiting the
 * five seconds. The worker is no child of the caller. Before it sleeps it
 * points descriptors 0, 1 and 2 at /dev/null and closes every descriptor
 * from 3 up, so it holds none of the caller's pipes or file locks. Signals
 * the caller handles do not cut short the call's wait nor the worker's.
 * No result; when the worker's run fails too it sends
 * "background_reconfig: unable to reconfigure zelt_server" to /dev/log. */
RP_EXPORT void background_reconfig(void);

/* The vdisk configuration into buffer (size bytes): a NUL-terminated text,
 * the rest of buffer zero-filled. The text is "00+00+00+00+00" while the
 * mode is on and force_stored is 0 (the file is not read); otherwise the
 * stored text (at most its first 256 bytes), or "02+04+08+02+04" when the
 * file is missing, empty or cannot be locked or read.
 * Result: 0 on success; -1 for a null buffer, size 0, or a text that does
 * not fit with its NUL (the built-in texts need size 15), buffer untouched. */
RP_EXPORT int lpusb_get_vdisks_config(char* buffer, unsigned int size, int force_stored);
/* Replaces the whole configuration file (created with mode 0664 less the
 * umask) with the bytes of text, without its NUL and without a line end.
 * Result: 0 when written; -1 for a null or empty text (file untouched) or
 * when the file cannot be opened, locked or written in full. */
RP_EXPORT int lpusb_set_vdisks_config(const char* text);
/* The usage file into buffer: at most size - 1 bytes, NUL-terminated, the
 * rest zero. No default text. Result: 0 on success; -1 for a null buffer,
 * size below 25, or a file missing, empty or that cannot be locked or read. */
RP_EXPORT int lpusb_get_vdisks_usage(char* buffer, unsigned int size);
/* As lpusb_set_vdisks_config, for the usage file. */
RP_EXPORT int lpusb_set_vdisks_usage(const char* text);

#ifdef __cplusplus
}
#endif

#endif /* RP_LOW_POWER_USB_API_LOW_POWER_USB_API_H */
