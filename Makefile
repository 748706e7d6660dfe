# make        build (release)
# make test   install what is needed, build with sanitizers and -Werror, run every test
# make bench  build and run the benchmarks (release)
# make run    build the release program and walk zelk's main road on a scratch repository
JOBS ?= $(shell nproc)
BUILD ?= build/release
TEST_BUILD ?= build/test

.PHONY: all setup build test bench run clean

all: build

setup:
	@bash scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: setup
	@start=$$(date +%s); \
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON -DZELK_WERROR=ON -DZELK_BENCH=OFF >/dev/null && \
	cmake --build $(TEST_BUILD) -j $(JOBS) && \
	echo "build wall time: $$(( $$(date +%s) - start )) s" && \
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x $$b ] && $$b; done

run: build
	@bash scripts/run_demo.sh $(BUILD)/src/cli/zelk

clean:
	rm -rf build
