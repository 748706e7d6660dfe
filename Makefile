# make        build (release)
# make test   install what is needed, check that every include is of a target depended on, build
#             with sanitizers and -Werror, run every test
# make bench  build and run the benchmarks (release), the start-up of whole processes, and what a
#             full awareness or taste log costs the hook and the post-commit observation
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
	{ python3 scripts/check_includes_test.py 2>&1 | tail -1 | grep -qx OK || python3 scripts/check_includes_test.py; } && \
	python3 scripts/check_includes.py $(TEST_BUILD) && \
	cmake --build $(TEST_BUILD) -j $(JOBS) && \
	echo "build wall time: $$(( $$(date +%s) - start )) s" && \
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=1:handle_sigill=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x $$b ] && $$b; done
	@bash bench/startup.sh $(BUILD)/src/cli/zelk
	@if command -v hyperfine >/dev/null; then bash bench/awareness_taste_logs.sh $(BUILD)/src/cli/zelk; fi
	@if [ -x $(BUILD)/bench/zelk_bare_webview ] && [ -x $(BUILD)/zelk-shell/zelk-shell ] && command -v xvfb-run >/dev/null; then \
	  xvfb-run -a dbus-run-session python3 bench/desktop/desktop.py $(BUILD)/zelk-shell/zelk-shell $(BUILD)/bench/zelk_bare_webview; fi

# The walk needs the program alone: building every test binary would triple its wait.
run: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target zelk
	@bash scripts/run_demo.sh $(BUILD)/src/cli/zelk

clean:
	rm -rf build
