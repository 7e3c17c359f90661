// The store's public functions, declared with default visibility so that
// libtov.so exports them while everything else in it stays hidden.
#ifndef RP_PLATFORM_TOV_TOV_API_H
#define RP_PLATFORM_TOV_TOV_API_H

#pragma GCC visibility push(default)
#include "platform/tov/tov.h"
#include "platform/tov/tov_control.h"
#include "platform/tov/tov_events.h"
#pragma GCC visibility pop

#endif  // RP_PLATFORM_TOV_TOV_API_H
