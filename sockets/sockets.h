// The socket library: the runtime guard, sockets and their send limits, the listener and the
// connector.
#pragma once

#include "sockets/network_error.h"
#include "sockets/network_runtime.h"
#include "sockets/send_limits.h"
#include "sockets/socket_handle.h"
#include "sockets/tcp_connector.h"
#include "sockets/tcp_listener.h"
#include "sockets/tcp_socket.h"
