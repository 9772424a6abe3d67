#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/platform.h"

namespace {

long thread_minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Blocks of the size the GL driver takes for its records, written page by
// page; the page faults this thread took for them.
long faults_to_fill(std::vector<void *> *blocks, size_t count) {
    long before = thread_minor_faults();
    for (size_t k = 0; k < count; k++) {
        char *block = static_cast<char *>(malloc(64 * 1024));
        if (!block) break;
        for (size_t at = 0; at < 64 * 1024; at += 4096) block[at] = 1;
        blocks->push_back(block);
    }
    return thread_minor_faults() - before;
}

TEST(HeapWarm, LaterAllocationsFindTouchedPages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#endif
    heap_warm_end();  // before any start: nothing to do
    heap_warm_start(size_t(16) << 20);
    heap_warm_start(size_t(16) << 20);  // a second start changes nothing
    for (int k = 0; k < 10000 && !heap_warm_touched(); k++) usleep(1000);
    ASSERT_TRUE(heap_warm_touched());
    heap_warm_end();
    heap_warm_end();
    // 8 MB is 2048 pages: taken fresh, nearly every one is a fault.
    std::vector<void *> blocks;
    long faults = faults_to_fill(&blocks, 128);
    for (void *block : blocks) free(block);
    EXPECT_EQ(blocks.size(), 128u);
    EXPECT_LT(faults, 2048 / 8) << "the warmed heap went back to the system or was never touched";
}

}  // namespace
