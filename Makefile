# Thin front for the common commands; CMake does the work.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Tests run at once by `make test` (CI runs four per core: most tests wait).
CTEST_JOBS ?= $(JOBS)
CMAKE_FLAGS ?=
DEMO_SECONDS ?= 10
SECONDS ?= 20
MINUTES ?= 1
SOAK_SEED ?= 1
# make install PREFIX=/opt/qbxl2 installs there (default: CMake's, /usr/local).
PREFIX ?=
# make install builds in a folder of its own, without tests, benchmarks, soak
# program or examples.
INSTALL_BUILD ?= build-install

.PHONY: all deps configure build test test-socketcan bench demo fuzz soak windows arm64 install clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(CTEST_JOBS)

# The SocketCAN suite against a real Linux kernel in a qemu VM (installs the
# emulator, busybox, can-utils and the Debian kernel package where missing;
# the kernel is kept under $(BUILD)/vm).
test-socketcan: build
	scripts/socketcan-vm.sh $(BUILD)

bench: configure
	cmake --build $(BUILD) -j$(JOBS) --target qbx_benchmarks
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done

# The monitor on the simulated device demo0 with the example configuration.
demo: configure
	cmake --build $(BUILD) -j$(JOBS) --target qbx
	QBX_REGISTRY=examples/demo.reg $(BUILD)/tools/qbx monitor demo0 --quota 40 --duration $(DEMO_SECONDS)

# Every libFuzzer target for SECONDS seconds (clang, ASan + UBSan, build-fuzz).
fuzz:
	scripts/run-fuzz.sh $(SECONDS) $(JOBS)

# The soak program for MINUTES minutes with seed SOAK_SEED.
soak: configure
	cmake --build $(BUILD) -j$(JOBS) --target qbx_soak
	$(BUILD)/soak/qbx_soak --seconds $$(( $(MINUTES) * 60 )) --seed $(SOAK_SEED)

# qbxl2.dll for 64- and 32-bit Windows (mingw-w64) and both suites under wine.
windows:
	@scripts/install-deps.sh windows
	JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" scripts/windows-suite.sh x86_64 i686

# The library for 64-bit ARM Linux (Debian's aarch64 cross compiler) in
# build-arm64, and its suite under qemu-user.
arm64:
	@scripts/install-deps.sh arm64
	JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" scripts/arm64-suite.sh

# The library, libqbxusb, the qbx tool, the headers and the CMake and
# pkg-config packages; nothing else is built.
install:
	@scripts/install-deps.sh library
	cmake -S . -B $(INSTALL_BUILD) -DQBX_BUILD_TESTS=OFF -DQBX_BUILD_BENCH=OFF \
	  -DQBX_BUILD_SOAK=OFF -DQBX_BUILD_EXAMPLES=OFF $(CMAKE_FLAGS)
	cmake --build $(INSTALL_BUILD) -j$(JOBS)
	cmake --install $(INSTALL_BUILD) $(if $(PREFIX),--prefix "$(PREFIX)")

clean:
	rm -rf $(BUILD) $(INSTALL_BUILD) build-fuzz build-arm64
