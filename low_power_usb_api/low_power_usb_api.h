/*
 * Low-power USB mode and the virtual-disk files.
 *
 * The mode is the absence of the marker file named by lpusb_file; a change
 * reconfigures the KVM server with reconfig_call. The vdisk configuration
 * and usage texts are read and written under whole-file locks. Plain C
 * functions and variables, exported under their own names.
 */
#ifndef RP_LOW_POWER_USB_API_LOW_POWER_USB_API_H
#define RP_LOW_POWER_USB_API_LOW_POWER_USB_API_H

#include "common/rp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

RP_EXPORT extern const char* lpusb_file;
RP_EXPORT extern const char* reconfig_call;

RP_EXPORT int is_low_power_usb_enabled(void);
RP_EXPORT void configure_low_power_usb(int enable);
RP_EXPORT void background_reconfig(void);
RP_EXPORT int lpusb_get_vdisks_config(char* buffer, unsigned int size, int force_stored);
RP_EXPORT int lpusb_set_vdisks_config(const char* text);
RP_EXPORT int lpusb_get_vdisks_usage(char* buffer, unsigned int size);
RP_EXPORT int lpusb_set_vdisks_usage(const char* text);

#ifdef __cplusplus
}
#endif

#endif /* RP_LOW_POWER_USB_API_LOW_POWER_USB_API_H */
