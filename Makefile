# Front door of the build: `make` builds and stages, `make run` plays, `make test` runs the suite.
SANITIZE ?= 0
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-asan
CMAKE_FLAGS += -DKS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD_DIR ?= build
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif
XVFB := xvfb-run -a -s "-screen 0 1280x720x24"

.PHONY: all deps configure run test bench clean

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

clean:
	rm -rf build build-asan
