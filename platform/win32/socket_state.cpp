/*
 * One table of records serves both the receive queue's lookups and the renewal of handles.
 */
#include "platform/win32/socket_state.h"

#include "platform/receive_queue_record.h"
#include "platform/socket_table.h"

namespace platform {
namespace {

SocketTable<queue::Record> records;

} // namespace

void win32_layer::renewSocketState(SOCKET s) {
    // A handle without a record has nothing to forget.
    if (queue::Record* record = records.find(s, false)) {
        record->forget();
    }
}

queue::Record* queue::recordOf(SOCKET s, bool make) {
    return records.find(s, make);
}

} // namespace platform
