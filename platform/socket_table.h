// A record per socket for the layer's own state, found from the handle without a lock. Records
// sit in blocks made on first use and kept for the process's life, so a record never moves or
// vanishes under a caller. A handle beyond the table has no record: callers pass it straight to
// the system.
#pragma once

#include "platform/inlining.h"
#include "platform/socket_api.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace platform {

template <typename Record> class SocketTable {
public:
    // Whether the handle can have a record at all.
    static bool covers(SOCKET s) {
        return s % handleStep == 0 && s / handleStep < recordsPerBlock * blockCount;
    }

    // The handle's record, its block made first when `make`; nullptr for a handle the table does
    // not cover, or whose block is not made yet and `make` is false.
    Record* find(SOCKET s, bool make) {
        if (!covers(s)) {
            return nullptr;
        }
        const std::size_t index = static_cast<std::size_t>(s / handleStep);
        std::atomic<Block*>& slot = blocks[index / recordsPerBlock];
        Block* block = slot.load(std::memory_order_acquire);
        if (block == nullptr) {
            if (!make) {
                return nullptr;
            }
            block = makeBlock(slot);
        }
        return &block->records[index % recordsPerBlock];
    }

private:
    // Windows hands out socket handles in steps of four; Linux numbers descriptors one by one.
#ifdef _WIN32
    static constexpr SOCKET handleStep = 4;
#else
    static constexpr SOCKET handleStep = 1;
#endif
    static constexpr std::size_t recordsPerBlock = 1024;
    static constexpr std::size_t blockCount = 1024;

    struct Block {
        std::array<Record, recordsPerBlock> records;
    };

    PLATFORM_OUT_OF_LINE static Block* makeBlock(std::atomic<Block*>& slot) {
        auto made = std::make_unique<Block>();
        Block* block = nullptr;
        if (slot.compare_exchange_strong(block, made.get(), std::memory_order_acq_rel)) {
            block = made.release();
        }
        return block;
    }

    std::array<std::atomic<Block*>, blockCount> blocks{};
};

} // namespace platform
