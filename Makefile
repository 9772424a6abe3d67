# Front door of the build: `make` builds and stages, `make run` plays, `make test` runs the suite.
SANITIZE ?= 0
# Compile and test jobs: make's own -jN when it was given one, else one per core.
# Make shows -j to recipes only, so this is expanded there.
JOBS ?= $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(shell nproc))
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-asan
CMAKE_FLAGS += -DKS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD_DIR ?= build
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif
XVFB := xvfb-run -a -s "-screen 0 1280x720x24"

FUZZ_SECONDS ?= 60
FUZZ_DIR ?= build-fuzz
FUZZ_TARGETS ?= archive stream gzip png pnm mesh terrain tileinfo timing_gates lighting shape config cmdline net_client series soundtable edinfo
FUZZ_TARGETS += statues billboards flaggers lines demo
FUZZ_TARGETS += track_ahead texture_ahead model_ahead desc seq scan

PREFIX ?= /usr/local
# What the install in $(DESTDIR)$(PREFIX) wrote is recorded here.
INSTALL_ROOT = $(abspath $(DESTDIR)$(PREFIX))

.PHONY: all deps configure run test bench fuzz clean install uninstall

all: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

configure:
	@test -f $(BUILD_DIR)/CMakeCache.txt || cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

deps:
	@bash tools/install-deps.sh

run: deps all
	cd $(BUILD_DIR)/stage && ./kestrune $(ARGS)

test: deps all
	cd $(BUILD_DIR) && $(XVFB) ctest --output-on-failure -j$(JOBS) --timeout 600

bench: deps configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target ks_bench
	cd $(BUILD_DIR) && $(XVFB) ./bench/ks_bench

# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS. New
# inputs gather in $(FUZZ_DIR)/fuzz-corpus/<target>, faults in
# $(FUZZ_DIR)/fuzz-crashes/<target>; copy a mended one to tests/fuzz/crashes/<target>.
fuzz:
	@bash tools/install-deps.sh --fuzz
	@test -f $(FUZZ_DIR)/CMakeCache.txt || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) \
		-DKS_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_DIR) -j$(JOBS) --target ks_fuzz_all
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_DIR)/fuzz-corpus/$$t $(FUZZ_DIR)/fuzz-crashes/$$t; \
		saved=""; [ -d tests/fuzz/crashes/$$t ] && saved=tests/fuzz/crashes/$$t; \
		echo "== $$t"; \
		$(FUZZ_DIR)/tests/fuzz/ks_fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -timeout=10 \
			-artifact_prefix=$(FUZZ_DIR)/fuzz-crashes/$$t/ \
			$(FUZZ_DIR)/fuzz-corpus/$$t $(FUZZ_DIR)/fuzz-seeds/$$t $$saved || exit 1; \
	done

# The program into $(PREFIX)/bin, its data into $(PREFIX)/share/kestrune, the
# desktop entry, icons and man page beside; DESTDIR is honoured.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

uninstall:
	cmake -DRECORDS="$(abspath $(BUILD_DIR))/install-records" -DROOT="$(INSTALL_ROOT)" -P tools/install/uninstall.cmake

clean:
	rm -rf build build-asan build-fuzz
