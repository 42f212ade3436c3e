# Entry points for people and CI. Every target installs the Debian packages
# it needs when they are missing.

BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

BASE_PACKAGES := cmake g++ make libasio-dev libcli11-dev googletest libgtest-dev libgmock-dev

.PHONY: all deps build demo test bench bench-e2e bench-flow tsan windows windows-test clean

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

# Every test. tmux is the terminal that tcpmsg-host --status is tested on.
TEST_PACKAGES := tmux

test: build
	@scripts/ensure-packages.sh $(TEST_PACKAGES)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every test as 32-bit code (ILP32), built with -m32 into build-i386/ and
# run under qemu-i386-static: these machines cannot run 32-bit code
# natively. GoogleTest is built from Debian's sources; no binfmt set-up.
.PHONY: test32
test32:
	@scripts/ensure-packages.sh cmake g++ g++-multilib make libasio-dev libcli11-dev \
	  googletest qemu-user-static
	cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/linux-i386.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build-i386 -j $(JOBS)
	ctest --test-dir build-i386 --output-on-failure -j $(JOBS)

# The concurrency tests under ThreadSanitizer.
tsan: deps
	$(CLANG_RT)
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

# The whole path on loopback: the shipped driver against a raw-socket
# reader, interleaved run by run (README). A subset: ARGS="--stations 100".
bench-e2e: deps
	scripts/ensure-packages.sh libbenchmark-dev
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTCPMSG_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS) --target tcpmsg_bench_e2e bench_stream_test
	ctest --test-dir build-bench --output-on-failure -L '^bench$$'
	build-bench/bench/tcpmsg_bench_e2e $(ARGS)

# Backpressure on loopback (README): one station flooding a host that reads
# 10 messages a second; 200 stations flooding 1-byte sends, then 64 KiB
# sends, while the host reads 10 messages a second, its memory against the
# total limit; then 1,000 stations of which one floods, its latency against
# the same with that station idle. Short runs by default, the floods of 200
# with the total limit lowered to 128 MiB so that it binds early; the full
# length with the default limit (256 MiB): FULL=1, or each program's
# arguments: FLOOD_ARGS="--seconds 60 --runs 3" CROWD_ARGS="--seconds 60"
# ALL_ARGS="--stations 200 --seconds 90".
ifeq ($(FULL),1)
FLOOD_ARGS ?= --seconds 60 --runs 3
CROWD_ARGS ?= --seconds 60
ALL_ARGS ?= --stations 200 --seconds 90
else
FLOOD_ARGS ?= --seconds 15
CROWD_ARGS ?= --seconds 20
ALL_ARGS ?= --stations 200 --seconds 30 --total-mib 128
endif
bench-flow: deps
	scripts/ensure-packages.sh libbenchmark-dev
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTCPMSG_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS) --target tcpmsg_bench_flood \
	  tcpmsg_bench_flood_crowd bench_flow_stream_test
	ctest --test-dir build-bench --output-on-failure -L '^bench-flow$$'
	build-bench/bench/tcpmsg_bench_flood $(FLOOD_ARGS)
	build-bench/bench/tcpmsg_bench_flood $(ALL_ARGS)
	build-bench/bench/tcpmsg_bench_flood $(ALL_ARGS) --send-bytes 65536
	build-bench/bench/tcpmsg_bench_flood_crowd $(CROWD_ARGS)

# tcpmsg.dll, vexlink.dll and the tools for 32-bit and 64-bit Windows, into
# build-win32/bin and build-win64/bin, with their export and import tables
# checked.
windows:
	scripts/windows.sh

# The same, then the 64-bit build's tests under Wine.
windows-test:
	scripts/windows.sh --test

# The release, into dist/: the Windows zips, the Debian packages (tcpmsg,
# tcpmsg-dev) and SHA256SUMS, then checked as a user receives them, lintian
# included, and rebuilt from clean in another folder to the same checksums
# (scripts/package.sh).
.PHONY: package
package:
	scripts/package.sh

clean:
	rm -rf build build-tsan build-bench build-asan build-fuzz build-win32 \
	  build-win64 build-i386 build-package dist

# --- Proof under faults -------------------------------------------------
# Clang from Debian with its sanitizer and libFuzzer runtimes (a package of
# their own, only recommended by clang).
CLANG_RT = scripts/ensure-packages.sh clang && \
  scripts/ensure-packages.sh libclang-rt-$$(clang -dumpversion | cut -d. -f1)-dev

FUZZ_SEED ?= 1
ADDRESS_FUZZ_RUNS ?= 1000000
RECEPTION_FUZZ_RUNS ?= 200000
SEQUENCE_FUZZ_RUNS ?= 100000

.PHONY: asan fuzz soak

# Every test under AddressSanitizer (leak checking on) and
# UndefinedBehaviorSanitizer, halting on the first report. One shared
# sanitizer runtime serves the executables and the instrumented driver and
# link libraries, also where a tool loads the driver by path.
# intercept_tls_get_addr=0: with it, LeakSanitizer's exit check crashes on
# the thread-local blocks of libraries loaded at run time (clang 14 runtime
# with glibc 2.36), which tcpmsg-host does with the driver.
asan: deps
	$(CLANG_RT)
	rt=$$(dirname $$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)) && \
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined -shared-libsan -Wl,-rpath,$$rt" \
	  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined -shared-libsan -Wl,-rpath,$$rt" >/dev/null
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:intercept_tls_get_addr=0" \
	UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer, a
# fixed number of runs each from a copy of the committed seed corpus (so the
# corpus in the tree stays as committed and the time stays bounded).
fuzz: deps
	$(CLANG_RT)
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DTCPMSG_FUZZ=ON -DTCPMSG_TESTS=OFF \
	  -DTCPMSG_TOOLS=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target address_fuzz reception_fuzz \
	  sequence_fuzz sequence_seeds
	build-fuzz/fuzz/sequence_seeds --check fuzz/corpus/sequence_fuzz
	rm -rf build-fuzz/corpus && mkdir -p build-fuzz/corpus build-fuzz/crashes
	cp -r fuzz/corpus/address_fuzz fuzz/corpus/reception_fuzz \
	  fuzz/corpus/sequence_fuzz build-fuzz/corpus/
	build-fuzz/fuzz/address_fuzz -runs=$(ADDRESS_FUZZ_RUNS) -seed=$(FUZZ_SEED) \
	  -max_len=512 -print_final_stats=1 -artifact_prefix=build-fuzz/crashes/ \
	  build-fuzz/corpus/address_fuzz
	build-fuzz/fuzz/reception_fuzz -runs=$(RECEPTION_FUZZ_RUNS) -seed=$(FUZZ_SEED) \
	  -max_len=4096 -print_final_stats=1 -artifact_prefix=build-fuzz/crashes/ \
	  build-fuzz/corpus/reception_fuzz
	build-fuzz/fuzz/sequence_fuzz -runs=$(SEQUENCE_FUZZ_RUNS) -seed=$(FUZZ_SEED) \
	  -max_len=4096 -print_final_stats=1 -artifact_prefix=build-fuzz/crashes/ \
	  build-fuzz/corpus/sequence_fuzz

# The soak run on its own, with its figures.
soak: build
	ctest --test-dir $(BUILD) --output-on-failure -V -L soak
