// What the Windows layer keeps of each socket, in one record per handle: its receive queue
// alone (receive_queue_record.h), as Winsock keeps the rest. A handle may serve another socket as
// soon as it is closed, so the record is renewed whenever the layer hands out or closes one.
#pragma once

#include "platform/socket_api.h"

namespace platform::win32_layer {

// Forgets what was kept for a handle that has just been given to a new socket, or is about to be
// closed.
void renewSocketState(SOCKET s);

} // namespace platform::win32_layer
