/*
 * Export marker for the public names of libremote_presence.so.
 *
 * Everything is compiled with hidden visibility; a name marked RP_EXPORT is
 * part of the library's interface (the version script has the final word).
 * Usable from C and C++.
 */
#ifndef RP_COMMON_RP_EXPORT_H
#define RP_COMMON_RP_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define RP_EXPORT __attribute__((visibility("default")))
#else
#define RP_EXPORT
#endif

#endif /* RP_COMMON_RP_EXPORT_H */
