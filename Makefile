# The front door. The build itself is described in CMakeLists.txt.

BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: all test demo bench install format clean

all:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target programs

test:
	cmake -S . -B $(BUILD) -DRQ_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --no-tests=error

# The everyday cycle, run by the programs just built, in a directory of its own.
demo: all
	examples/demo.sh $(BUILD)/bin

# Times the programs against cp, diff and gzip, on data made in a memory-backed directory.
BENCH_DIR ?= $(if $(wildcard /dev/shm),/dev/shm,/tmp)/rq-bench
bench: all
	cmake --build $(BUILD) -j $(JOBS) --target rq_bench
	$(BUILD)/bench/rq_bench $(BUILD)/bin $(BENCH_DIR) $(BENCH_FLAGS)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	git ls-files -co --exclude-standard '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
