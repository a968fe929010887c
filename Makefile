# Front door: `make run` starts zevrad on its defaults, `make test` builds and runs every test.
# Each target installs missing Debian packages first (scripts/install-deps.sh).
JOBS     ?= $(shell nproc)
# Tests run two to a core: most of them wait on stations, radios and windows far more than they
# compute, so one a core leaves the cores half idle.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 2 )))
BUILD    ?= build
ASAN     ?= build-asan
FUZZ     ?= build-fuzz
GENERATOR = -G Ninja
# Seconds each fuzz target runs in `make fuzz`, and the most one input may take there.
FUZZ_SECONDS ?= 5
FUZZ_UNIT_SECONDS ?= 2

.PHONY: deps configure build run hub test test-asan fuzz bench map-packs clean

deps:
	@./scripts/install-deps.sh

# CMake runs once per build folder; afterwards Ninja re-runs it by itself when a CMake file changes,
# so a rebuild with nothing changed does nothing.
configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds only the two programs it starts. The command is not echoed (ARGS may hold a password),
# and a start zevrad refuses ends with zevrad's own sentence, not with make's "Error 2", which
# would read like a failed build; `build/bin/zevrad` itself gives the exit status. The shell
# between make and zevrad ignores Ctrl+C (zevrad takes it and stops in order), so that it does
# not end first and make add "Interrupt" after zevrad's last line.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zevrad zevrad-ws-bridge
	@trap '' INT; $(BUILD)/bin/zevrad $(ARGS) || true

# The daemon and the simulated-air hub, for two stations on one machine (README).
hub: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zevrad zevra-air-hub

# One build: the fuzz targets run over their seeds as ordinary tests (zevra-fuzz-replay). A test
# that fails is run once more, so that a rare failure on a loaded machine does not end the run; a
# test that fails twice does, and both runs' output is shown.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS) --timeout 300 --repeat until-pass:2

test-asan: deps
	@cmake -S . -B $(ASAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DZEVRA_SANITIZE=ON -DZEVRA_UNITY=OFF >/dev/null
	@cmake --build $(ASAN) -j $(JOBS) --target all benchmarks
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS) --timeout 600
	@$(MAKE) --no-print-directory fuzz

# Brief libFuzzer runs of the decoders that take bytes from the air (clang build of its own, of
# the fuzz targets and the libraries they link, the same as `make test` replays them with), also
# run by `make test-asan`. The seeds come
# from the ordinary build's seed writer.
fuzz: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zevra-fuzz-seeds
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	  -DZEVRA_FUZZ=ON -DZEVRA_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS) --target fuzz_all
	@rm -rf $(FUZZ)/seeds && $(BUILD)/bin/zevra-fuzz-seeds $(FUZZ)/seeds
	@FUZZ_UNIT_SECONDS=$(FUZZ_UNIT_SECONDS) ./scripts/run-fuzzers.sh $(FUZZ)/fuzz $(FUZZ_SECONDS) $(FUZZ)/seeds

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/bench/*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" || exit 1; fi; done

# Map packs of a few regions (tools/map-pack/regions.txt) cut from Debian's GSHHG and Natural Earth
# data into $(BUILD)/map-packs, with the manifest.json a station lists them from (README).
map-packs: deps
	python3 tools/map-pack/map_pack.py --out $(BUILD)/map-packs --list tools/map-pack/regions.txt

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
