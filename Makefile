# make run [FILE=notes.md]   builds everything and starts the app
# make test                  builds everything and runs every test
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
RELEASE := build/release
ASAN := build/asan
TSAN := build/tsan

.PHONY: all deps page app run test test-cpp test-tsan test-page test-e2e bench bridge-client clean

all: app

deps:
	@scripts/install-deps

page: deps
	cd frontend && npm run --silent build

$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLU_BUILD_TESTS=OFF

app: page $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target nolu

run: app
	$(RELEASE)/nolu $(FILE)

# Regenerates the page's bridge client from the table of bound operations.
bridge-client: $(RELEASE)/build.ninja
	cmake --build $(RELEASE) --target bridge_client
	$(RELEASE)/tools/bridge_client > frontend/src/bridge/client.generated.js

test: deps
	$(MAKE) page
	$(MAKE) test-cpp
	$(MAKE) test-tsan
	$(MAKE) test-page
	$(MAKE) test-e2e

# The whole C++ suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-cpp:
	cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DNOLU_SANITIZE=address,undefined -DNOLU_BUILD_APP=OFF
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

# The Reader's concurrency tests under ThreadSanitizer.
test-tsan:
	cmake -S . -B $(TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DNOLU_SANITIZE=thread -DNOLU_BUILD_APP=OFF
	cmake --build $(TSAN) -j $(JOBS) --target nolu_tests
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -R '(Reader|Watcher|Concurrency)'

# The page's unit tests, then its browser tests against a fresh build.
test-page:
	cd frontend && npx vitest run
	cd frontend && npm run --silent build
	cd frontend && node --test tests/browser/

# The real app under Xvfb, driven through WebKitWebDriver.
test-e2e: app
	NOLU_BINARY=$(CURDIR)/$(RELEASE)/nolu node --test tests/e2e/

bench: page
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DNOLU_BUILD_BENCH=ON -DNOLU_BUILD_TESTS=OFF -DNOLU_BUILD_APP=OFF
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/nolu_bench
	cd frontend && npm run --silent bench:render

clean:
	rm -rf build frontend/dist
