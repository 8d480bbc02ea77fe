# Entry points. Each one installs what is missing, configures and builds first.
#   make demo   build the DLL, the inspector and the sample plugins, lay them out
#               as a host ships them, and inspect them under Wine
#   make test   build everything and run every test under Wine
#   make bench  build and run the benchmarks
BUILD   := build
PRESET  := mingw-i686
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
WINERUN := $(BUILD)/wine-run.sh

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

demo: build
	@$(WINERUN) --prime
	@status=0; cmake --build $(BUILD) --target demo || status=$$?; $(WINERUN) --stop; exit $$status

bench: build
	@$(WINERUN) --prime
	@status=0; cmake --build $(BUILD) --target bench || status=$$?; $(WINERUN) --stop; exit $$status

install: build
	@cmake --install $(BUILD) --prefix $(or $(PREFIX),$(BUILD)/install)

clean:
	@rm -rf $(BUILD)
