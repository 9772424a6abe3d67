// The sanitised build ends every program with a leak check that walks each
// live thread's memory. Libraries loaded after start (the GL driver's code
// generator, SDL's device library) have thread locals of their own, and
// glibc allocates a thread's block of them with malloc on first use, wherever
// the heap puts it. The checker's runtime takes a block that starts 16 bytes
// into a page for one of an old glibc, reads the 16 bytes before it as that
// block's start and length and walks garbage at exit. These tests steer such
// a block to exactly that place and check that the program still ends cleanly.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/child_test.h"
#include "support/gl_fixture.h"
#include "support/test_env.h"

namespace {

const uintptr_t page_bytes = 4096, page_offset_misread = 16;

// Module and offset, as the compiler passes them for a dynamic thread local.
struct TlsIndex {
    unsigned long module, offset;
};
typedef void *(*TlsGetAddrFunction)(TlsIndex *);

struct DynamicTls {
    size_t module;
    size_t size;
    std::string name;
};

// The loaded libraries whose thread locals the calling thread has not been
// given yet: those loaded after start, whose blocks glibc allocates on first
// use with a plain malloc (hence no alignment above malloc's own).
int gather_dynamic_tls(dl_phdr_info *info, size_t, void *data) {
    if (!info->dlpi_tls_modid || info->dlpi_tls_data) return 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_TLS && ph.p_memsz > 0 && ph.p_align <= alignof(max_align_t))
            static_cast<std::vector<DynamicTls> *>(data)->push_back({info->dlpi_tls_modid, ph.p_memsz, info->dlpi_name});
    }
    return 0;
}

// Frees a block of `size` bytes that starts 16 bytes into a page, so that the
// very next malloc of that size gets it back (the child runs without the
// allocator's quarantine); its address, or 0 when the heap never offers one.
// The blocks passed over stay held in a table that no destructor at exit
// empties before the leak check has looked at it.
void *passed_over[20000];
size_t passed_over_count;
uintptr_t free_a_block_at_a_page_start(size_t size) {
    while (passed_over_count < sizeof passed_over / sizeof *passed_over) {
        void *p = malloc(size);
        uintptr_t at = reinterpret_cast<uintptr_t>(p);
        if (at % page_bytes == page_offset_misread) {
            free(p);
            return at;
        }
        passed_over[passed_over_count++] = p;
    }
    return 0;
}

}  // namespace

// In the child: opens the GL window, which loads the driver, then a thread of
// its own is given a late library's thread locals in a block at a page's 16th
// byte and stays alive through the leak check. Reports which library and where.
TEST(LeakCheckChild, ThreadLocalBlockAtAPageStart) {
    const char *report = getenv("KS_DTLS_REPORT");
    if (!report) GTEST_SKIP() << "started by LeakCheck.EndsCleanlyWithAThreadLocalBlockAtAPageStart";
    ASSERT_NE(gl_fixture_window(), nullptr);
    auto tls_get_addr = reinterpret_cast<TlsGetAddrFunction>(dlsym(RTLD_DEFAULT, "__tls_get_addr"));
    ASSERT_NE(tls_get_addr, nullptr);

    std::promise<std::string> said;
    std::future<std::string> heard = said.get_future();
    std::thread([&said, tls_get_addr]() {
        std::string line;
        {
            std::vector<DynamicTls> found;
            dl_iterate_phdr(gather_dynamic_tls, &found);
            for (const DynamicTls &tls : found) {
                uintptr_t freed = free_a_block_at_a_page_start(tls.size);
                if (!freed) continue;
                TlsIndex index{tls.module, 0};
                void *block = tls_get_addr(&index);
                if (reinterpret_cast<uintptr_t>(block) != freed) continue;
                // The block alone holds a heap block: the leak check must
                // look inside it, not report that one.
                if (tls.size >= sizeof(void *)) *static_cast<void **>(block) = malloc(64);
                line = tls.name + " " + std::to_string(freed % page_bytes);
                break;
            }
        }
        said.set_value(line);
        // Alive, and holding that block, when the program ends.
        for (;;) pause();
    }).detach();
    std::string line = heard.get();
    ASSERT_TRUE(test_write_file(report, line + "\n"));
}

TEST(LeakCheck, EndsCleanlyWithAThreadLocalBlockAtAPageStart) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "only the sanitised build checks for leaks at exit";
#endif
    std::string report = test_make_dir("dynamic_tls") + "/report.txt";
    // Without the quarantine a freed block is the next one of its size.
    const char *options = getenv("ASAN_OPTIONS");
    const std::string saved = options ? options : "";
    setenv("ASAN_OPTIONS", ((saved.empty() ? "" : saved + ":") + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(), 1);
    int status = child_test_run("LeakCheckChild.ThreadLocalBlockAtAPageStart", "KS_DTLS_REPORT", report, 120);
    if (options)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    ASSERT_NE(status, -1) << "the child did not end";
    const std::string said = test_read_file(report);
    ASSERT_FALSE(said.empty()) << "the child did not reach the end of its test";
    // Some late library's block was where the runtime misreads it.
    ASSERT_NE(said.find(" 16\n"), std::string::npos) << "no thread-local block was steered: '" << said << "'";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the leak check at exit failed with " << said;
}
