# make run [FILE=notes.md]   builds everything and starts the app
# make test                  builds everything and runs every test
# make install [PREFIX=/usr/local] [DESTDIR=]   installs the app, its desktop entry and icons
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# The test shards wait on threads and files part of the time: twice as many
# as there are cores keep the cores busy.
SHARD_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_GEN := -G Ninja
RELEASE := build/release
# Every build compiles its sources in batches (one compiler run for several
# files), which halves the sanitised builds' time and takes a third off the
# release build's.
UNITY := -DCMAKE_UNITY_BUILD=ON
ASAN := build/asan
TSAN := build/tsan
FUZZ := build/fuzz
FUZZ_SECONDS ?= 10
# The suites ThreadSanitizer runs: every test whose name holds one of these.
TSAN_TESTS := *Reader*:*Watcher*:*Concurrency*:*ApplicationQuit*:*Desktop*:*Menu*:*Updater*
FUZZERS := asset bridge recent recovery preferences document update tar pdf_fonts
# Test files that take longest, started first: one started last would run
# on alone at the end while the other cores idle.
BROWSER_FIRST := accessibility render-worker hostile
E2E_FIRST := hostile large
# The .test.mjs files of folder $(2), those named in $(1) first.
first_then_rest = $(foreach f,$(1),$(2)/$(f).test.mjs) $(filter-out $(foreach f,$(1),$(2)/$(f).test.mjs),$(sort $(wildcard $(2)/*.test.mjs)))
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps page app bundle update-package run install package test test-cpp test-tsan test-fuzz fuzzers run-fuzz fuzz-one test-page test-e2e e2e-bundles run-e2e test-install run-install check-format check-page format bench bridge-client screenshots clean

all: app

deps:
	@scripts/install-deps

# The page is built once for all that uses it, and again only when what it
# is built from changes (its sources, its packages, the version in
# CMakeLists.txt, the notices script its build runs).
PAGE_INPUTS := $(shell find frontend/src -type f) frontend/index.html frontend/notes.html \
  frontend/vite.config.js frontend/package-lock.json scripts/third-party-notices.mjs CMakeLists.txt
page: frontend/dist/index.html
frontend/dist/index.html: $(PAGE_INPUTS) | deps
	cd frontend && npm run --silent build

$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) $(UNITY) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLU_BUILD_TESTS=OFF

app: page $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target nolu nolu_notices

# build/release/Nolu.app: the program laid out as the bundle the updater
# installs and replaces (Contents/MacOS/nolu, Contents/version and the icon).
bundle: app
	cmake --build $(RELEASE) --target nolu_bundle

# A signed update of that bundle: make update-package UPDATE_KEY=secret.pem
# UPDATE_BASE_URL=https://host/nolu writes the package and its feed document
# to build/release/update, to be published together under UPDATE_BASE_URL.
update-package: bundle
	node scripts/package-update.mjs --app $(RELEASE)/Nolu.app --key "$(UPDATE_KEY)" \
	  --base-url "$(UPDATE_BASE_URL)" --out $(RELEASE)/update $(if $(UPDATE_NOTES),--notes "$(UPDATE_NOTES)")

run: app
	$(RELEASE)/nolu $(FILE)

# The program, its desktop entry, icons and AppStream record under
# $(DESTDIR)$(PREFIX); what goes where is said once, in desktop/CMakeLists.txt.
install: app
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

# build/release/package/nolu_<version>_<arch>.deb: the Debian package of the
# install above, its dependencies worked out from the program.
package: app
	cmake --build $(RELEASE) -j $(JOBS) --target package

# Regenerates the page's bridge client from the table of bound operations.
bridge-client: $(RELEASE)/build.ninja
	cmake --build $(RELEASE) --target bridge_client
	$(RELEASE)/tools/bridge_client > frontend/src/bridge/client.generated.js

# The install checks spend most of their time waiting (for the package
# tools, for a window): the fuzz targets run beside them, each one's output
# shown whole when it ends.
test: deps
	$(MAKE) check-format
	$(MAKE) check-page
	$(MAKE) page
	$(MAKE) test-cpp
	$(MAKE) test-tsan
	$(MAKE) fuzzers
	$(MAKE) test-page
	$(MAKE) package e2e-bundles
	$(MAKE) -j2 --output-sync=target run-install run-fuzz
	$(MAKE) run-e2e

CPP_SOURCES = git ls-files -z -- '*.cpp' '*.h' '*.c'

# Every C++ file as the committed .clang-format lays it out.
check-format:
	@$(CPP_SOURCES) | xargs -0 clang-format --dry-run -Werror

format:
	@$(CPP_SOURCES) | xargs -0 clang-format -i

# The page's JavaScript checked against its JSDoc types (tsc with checkJs)
# and linted (ESLint's recommended rules and no unused names).
check-page: deps
	cd frontend && npx tsc -p tsconfig.json
	cd frontend && npx eslint .

# The whole C++ suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-cpp:
	cmake -S . -B $(ASAN) $(CMAKE_GEN) $(UNITY) -DCMAKE_BUILD_TYPE=Debug -DNOLU_SANITIZE=address,undefined -DNOLU_BUILD_APP=OFF
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(SHARD_JOBS) -L shard

# The Reader's concurrency tests, quitting while work runs, menu clicks from
# the UI thread and the updater's jobs, under ThreadSanitizer.
test-tsan:
	cmake -S . -B $(TSAN) $(CMAKE_GEN) $(UNITY) -DCMAKE_BUILD_TYPE=Debug -DNOLU_SANITIZE=thread -DNOLU_BUILD_APP=OFF
	cmake --build $(TSAN) -j $(JOBS) --target nolu_tests
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 GTEST_FILTER='$(TSAN_TESTS)' ctest --output-on-failure -j $(SHARD_JOBS) -L shard -LE long

# The fuzz targets, built with clang, each run for FUZZ_SECONDS from its
# seeds in fuzz/seeds: the asset scheme and every decoder of what comes from
# outside. New inputs they find go to the build directory; the seeds stay as
# they are.
test-fuzz: fuzzers
	$(MAKE) run-fuzz

fuzzers:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) $(CMAKE_GEN) $(UNITY) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLU_BUILD_FUZZ=ON -DNOLU_BUILD_TESTS=OFF -DNOLU_BUILD_APP=OFF -DNOLU_SANITIZE=address,undefined,fuzzer-no-link
	cmake --build $(FUZZ) -j $(JOBS) --target fuzzers

run-fuzz:
	printf '%s\n' $(FUZZERS) | xargs -P $(JOBS) -I{} $(MAKE) --no-print-directory fuzz-one FUZZER={}

# One fuzz target for FUZZ_SECONDS; its log is shown when it finds a fault.
fuzz-one:
	@mkdir -p $(FUZZ)/corpus/$(FUZZER)
	@dict=; if [ -f fuzz/$(FUZZER).dict ]; then dict=-dict=fuzz/$(FUZZER).dict; fi; \
	if ! $(FUZZ)/fuzz/$(FUZZER)_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 $$dict \
	    -artifact_prefix=$(FUZZ)/$(FUZZER)- $(FUZZ)/corpus/$(FUZZER) fuzz/seeds/$(FUZZER) > $(FUZZ)/$(FUZZER).log 2>&1; then \
	  cat $(FUZZ)/$(FUZZER).log; exit 1; \
	fi; \
	echo "fuzzed $(FUZZER) for $(FUZZ_SECONDS) s: $$(grep -E '^Done' $(FUZZ)/$(FUZZER).log)"

# The page's unit tests, then its browser tests against the built page, two
# files at a time: each launches a Chromium of its own.
test-page: page
	cd frontend && npx vitest run --maxWorkers=$(JOBS)
	cd frontend && node --test --test-concurrency=2 $(patsubst frontend/%,%,$(call first_then_rest,$(BROWSER_FIRST),frontend/tests/browser))

# The real app under Xvfb, driven through WebKitWebDriver; the updater's test
# uses two bundled copies built with a test key and a loopback feed. Three
# files at a time, each with a display, a session bus and folders of its own:
# most of their time is spent waiting for windows and pages.
test-e2e: e2e-bundles
	$(MAKE) run-e2e

e2e-bundles: app
	cmake --build $(RELEASE) -j $(JOBS) --target update_e2e_bundles

run-e2e:
	NOLU_BINARY=$(CURDIR)/$(RELEASE)/nolu node --test --test-concurrency=3 $(call first_then_rest,$(E2E_FIRST),tests/e2e)

# An install of the release build into a temporary folder: the layout, the
# MIME handler registration, the validators' verdicts, the installed
# program's --help and --version, and its opening a document by a relative
# path on a private display. Then the Debian package: its fields and
# dependencies, the same files as the install, lintian, and its program run.
test-install: package
	$(MAKE) run-install

run-install:
	tests/install/check-install.sh $(RELEASE)
	tests/install/check-package.sh $(RELEASE)

# The pictures in docs/screenshots, taken from the real app under Xvfb by the
# editing test and made small.
SHOTS := start-warm start-dark document editing editing-dark conflict
screenshots: app
	NOLU_BINARY=$(CURDIR)/$(RELEASE)/nolu node --test tests/e2e/editing.test.mjs
	mkdir -p docs/screenshots
	for shot in $(SHOTS); do convert build/e2e/$$shot.png -resize 70% -strip docs/screenshots/$$shot.png; done

bench: app
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DNOLU_BUILD_BENCH=ON -DNOLU_BUILD_TESTS=OFF -DNOLU_BUILD_APP=OFF
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/nolu_bench
	cd frontend && npm run --silent bench:render
	cd frontend && npm run --silent bench:find
	cd frontend && node bench/linked-scroll.mjs
	NOLU_BINARY=$(CURDIR)/$(RELEASE)/nolu node bench/app.mjs
	NOLU_BINARY=$(CURDIR)/$(RELEASE)/nolu node bench/editing.mjs
	NOLU_BINARY=$(CURDIR)/$(RELEASE)/nolu node bench/export.mjs

clean:
	rm -rf build frontend/dist
