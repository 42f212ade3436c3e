# Entry points for people and CI. Every target installs the Debian packages
# it needs when they are missing.

BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

BASE_PACKAGES := cmake g++ make libasio-dev googletest libgtest-dev libgmock-dev

.PHONY: all deps build demo test bench tsan clean

all: build

deps:
	@scripts/ensure-packages.sh $(BASE_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The driver's main job: a station simulator's messages through the driver
# to a host, on loopback.
demo: build
	$(BUILD)/tools/tcpmsg-host --demo --count 10

# Every test.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The concurrency tests under ThreadSanitizer.
tsan: deps
	scripts/ensure-packages.sh clang
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DTCPMSG_TOOLS=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
	  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L concurrency

bench: deps
	scripts/ensure-packages.sh libbenchmark-dev
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTCPMSG_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	build-bench/bench/tcpmsg_bench

clean:
	rm -rf build build-tsan build-bench
