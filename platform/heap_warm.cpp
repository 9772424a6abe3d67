// The first race frame has the GL driver write megabytes of records (it keeps
// its whole sampler state for every texture change) into memory it has just
// taken from the heap, and each new page costs the main thread a fault. Here
// a worker touches blocks of heap ahead of that. The blocks are small enough
// to come from the heap itself; the highest one stays taken, so the freed
// ones lie below it, stay with the process and serve the next allocations.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

// Below the smallest size the C library maps on its own.
const size_t heap_warm_block_bytes = 64 * 1024;
const size_t page_bytes = 4096;

std::vector<char *> blocks;
char *fence = nullptr;
std::thread toucher;
std::atomic<bool> stop{false}, touched{false};

void touch_blocks() {
    for (char *block : blocks)
        for (size_t at = 0; at < heap_warm_block_bytes; at += page_bytes) {
            if (stop.load(std::memory_order_relaxed)) return;
            block[at] = 0;
        }
    touched = true;
}

}  // namespace

void heap_warm_start(size_t bytes) {
    if (fence || !blocks.empty()) return;
    size_t count = bytes / heap_warm_block_bytes;
    if (count < 2) return;
    try {
        blocks.reserve(count);
    } catch (const std::bad_alloc &) {
        return;
    }
    for (size_t k = 0; k < count; k++) {
        char *block = static_cast<char *>(malloc(heap_warm_block_bytes));
        if (!block) break;
        blocks.push_back(block);
    }
    if (blocks.empty()) return;
    // The highest block is the one left taken.
    size_t top = 0;
    for (size_t k = 1; k < blocks.size(); k++)
        if (blocks[k] > blocks[top]) top = k;
    fence = blocks[top];
    blocks.erase(blocks.begin() + long(top));
    stop = false;
    touched = false;
    try {
        toucher = std::thread(touch_blocks);
    } catch (const std::system_error &) {
        heap_warm_end();
    }
}

bool heap_warm_touched() { return touched; }

void heap_warm_end() {
    // Unfinished by now, the rest would only hold up the race.
    stop = true;
    if (toucher.joinable()) toucher.join();
    for (char *block : blocks) free(block);
    blocks.clear();
    blocks.shrink_to_fit();
    // The fence stays taken for the rest of the run.
}
