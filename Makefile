# The front door. The build itself is described in CMakeLists.txt.

BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: all test demo install format clean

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

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	git ls-files -co --exclude-standard '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
