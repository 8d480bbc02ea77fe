# Entry points. Each one installs what is missing, configures and builds first.
#   make demo   build only the DLL, the inspector, the sample plugins and the
#               sample host, lay them out as a host ships them, and run them under Wine
#   make test   build everything and run every test under Wine, for both architectures
#   make bench  build and run the benchmarks
# ARCH=x86 (32-bit, in build/) or ARCH=x64 (64-bit, in build-x64/) picks the
# architecture. demo, bench and install take x86 unless told; build and test
# do both unless told.
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
ARCHS   := $(or $(ARCH),x86 x64)
ONE     := $(or $(ARCH),x86)
ifneq ($(filter-out x86 x64,$(ARCHS)),)
$(error ARCH is x86 or x64, not "$(ARCH)")
endif
BUILD_x86  := build
BUILD_x64  := build-x64
PRESET_x86 := mingw-i686
PRESET_x64 := mingw-x86_64
BUILD   := $(BUILD_$(ONE))
WINERUN := $(BUILD)/wine-run.sh
# CMake's build runs make below this one; the folder it works in says nothing here.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test demo bench install clean $(foreach a,x86 x64,configure-$(a) build-$(a))

all: build

deps:
	@bash tools/install-deps.sh

configure: $(ARCHS:%=configure-%)
configure-x86 configure-x64: configure-%: deps
	@cmake --preset $(PRESET_$*) >/dev/null

build: $(ARCHS:%=build-%)
build-x86 build-x64: build-%: configure-%
	@cmake --build $(BUILD_$*) -j $(JOBS)

# Each architecture's suite runs in its own Wine prefix; both run even when the first fails.
test: build
	@status=0; for a in $(ARCHS); do \
	  case $$a in x64) b=$(BUILD_x64);; *) b=$(BUILD_x86);; esac; \
	  echo "== tests: $$a ($$b)"; \
	  $$b/wine-run.sh --prime; \
	  ctest --test-dir $$b --output-on-failure -j $(JOBS) --timeout 300 || status=1; \
	  $$b/wine-run.sh --stop; \
	done; exit $$status

demo: configure-$(ONE)
	@cmake --build $(BUILD) -j $(JOBS) --target demo-programs
	@$(WINERUN) --prime
	@status=0; sh $(BUILD)/demo.sh || status=$$?; $(WINERUN) --stop; exit $$status

bench: build-$(ONE)
	@$(WINERUN) --prime
	@status=0; (cd $(BUILD)/bin && ../wine-run.sh ./avpm-bench.exe) || status=$$?; $(WINERUN) --stop; exit $$status

install: build-$(ONE)
	@cmake --install $(BUILD) --prefix $(or $(PREFIX),$(BUILD)/install)

clean:
	@rm -rf $(BUILD_x86) $(BUILD_x64)
