// The system's header as the layer's Windows code includes it: lean, so that it brings no Winsock
// of its own and Winsock comes only where it is asked for (platform/socket_api.h), and without
// the min and max macros, which break std::min and std::max.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
