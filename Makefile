# Entry points. Each one installs what is missing, configures and builds first.
#   make demo   build only the DLL, the inspector, the sample plugins and the
#               sample host, lay them out as a host ships them, and run them under Wine
#   make test   build everything and run every test under Wine
#   make bench  build and run the benchmarks
BUILD   := build
PRESET  := mingw-i686
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
WINERUN := $(BUILD)/wine-run.sh
# CMake's build runs make below this one; the folder it works in says nothing here.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test demo bench install clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@$(WINERUN) --prime
	@status=0; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300 || status=$$?; \
	  $(WINERUN) --stop; exit $$status

demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target demo-programs
	@$(WINERUN) --prime
	@status=0; sh $(BUILD)/demo.sh || status=$$?; $(WINERUN) --stop; exit $$status

bench: build
	@$(WINERUN) --prime
	@status=0; (cd $(BUILD)/bin && ../wine-run.sh ./avpm-bench.exe) || status=$$?; $(WINERUN) --stop; exit $$status

install: build
	@cmake --install $(BUILD) --prefix $(or $(PREFIX),$(BUILD)/install)

clean:
	@rm -rf $(BUILD)
