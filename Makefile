# Entry points. Each one installs what is missing, configures and builds first.
#   make demo     build only the DLL, the inspector, the sample plugins and the
#                 sample host, lay them out as a host ships them, and run them under Wine
#   make test     build everything and run every test under Wine, for each architecture,
#                 ending with one verdict: a line per architecture, then
#                 "tests: N passed, M failed" over all of them
#   make bench    build and run the benchmarks
#   make install  build what the package holds (not the tests and benchmarks) and install it
#                 into PREFIX (default: the build folder's install/)
# ARCH=x86 (32-bit, in build/) or ARCH=x64 (64-bit, in build-x64/) picks the
# architecture. demo, bench and install take the first (x86) unless told;
# build and test do all unless told.
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

# The architectures, read from their one table, cmake/Architectures.cmake:
# each row "avpm_architecture(NAME TRIPLE PROCESSOR BITS BUILD PRESET ...)"
# becomes NAME:TRIPLE:...; BUILD_<name> and PRESET_<name> are its 5th and 6th fields.
ARCH_ROWS  := $(shell sed -n 's/^avpm_architecture(\(.*\))[[:space:]]*$$/\1/p' cmake/Architectures.cmake | tr -s ' ' ':')
ARCH_NAMES := $(foreach r,$(ARCH_ROWS),$(word 1,$(subst :, ,$(r))))
$(foreach r,$(ARCH_ROWS),$(eval BUILD_$(word 1,$(subst :, ,$(r))) := $(word 5,$(subst :, ,$(r)))) \
                         $(eval PRESET_$(word 1,$(subst :, ,$(r))) := $(word 6,$(subst :, ,$(r)))))
ifeq ($(ARCH_NAMES),)
$(error cmake/Architectures.cmake has no architecture rows)
endif

ARCHS   := $(or $(ARCH),$(ARCH_NAMES))
ONE     := $(or $(ARCH),$(firstword $(ARCH_NAMES)))
ifneq ($(filter-out $(ARCH_NAMES),$(ARCHS)),)
$(error ARCH is one of $(ARCH_NAMES), not "$(ARCH)")
endif
BUILD   := $(BUILD_$(ONE))
WINERUN := $(BUILD)/wine-run.sh
VERDICT := $(BUILD_$(firstword $(ARCHS)))/test-verdict.txt
# CMake's build runs make below this one; the folder it works in says nothing here.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test verdict demo bench install stop clean presets \
        $(foreach a,$(ARCH_NAMES),configure-$(a) build-$(a) test-$(a))

all: build

deps:
	@bash tools/install-deps.sh

configure: $(ARCHS:%=configure-%)
# A build folder configured with another toolchain file (such as the two
# per-architecture files this tree had before) is configured afresh.
$(ARCH_NAMES:%=configure-%): configure-%: deps
	@fresh=; if ls $(BUILD_$*)/CMakeFiles/*/CMakeSystem.cmake >/dev/null 2>&1 && \
	  ! grep -q '/cmake/mingw-toolchain.cmake"' $(BUILD_$*)/CMakeFiles/*/CMakeSystem.cmake; then \
	  echo "$(BUILD_$*): configured with another toolchain file; configuring it afresh"; fresh=--fresh; \
	fi; cmake --preset $(PRESET_$*) $$fresh >/dev/null

build: $(ARCHS:%=build-%)
$(ARCH_NAMES:%=build-%): build-%: configure-%
	@cmake --build --preset $(PRESET_$*) -j $(JOBS)

# Each architecture's suite runs in its own Wine prefix, with its test preset's
# settings, its output kept in <build>/ctest.log; every one runs even when one
# before it failed. Only a test that ended within a tenth of a second with no
# output at all is run once more (tools/run-suite.sh): under Wine a process
# start now and then fails before the program runs. Any other failure fails
# the run at once; the log shows each retry. Each architecture's run has a
# display of its own for the tests that show windows (tools/with-display.sh),
# its Wine server started and stopped inside it. The verdict at the end reads the
# last closing lines (ctest's, or those written again after the retries),
# and is kept in the first architecture's build folder (VERDICT).
test:
	@rm -f $(VERDICT)
	@$(MAKE) build ARCH="$(ARCH)"
	@status=0; for e in $(foreach a,$(ARCHS),$(a):$(BUILD_$(a)):$(PRESET_$(a))); do \
	  a=$${e%%:*}; p=$${e##*:}; b=$${e#*:}; b=$${b%%:*}; \
	  echo "== tests: $$a ($$b)"; \
	  sh tools/with-display.sh sh -c '"$$0/wine-run.sh" --prime; \
	    { sh tools/run-suite.sh "$$1" "$$0" "$$2"; echo $$? >"$$0/ctest.status"; } 2>&1 | tee "$$0/ctest.log"; \
	    "$$0/wine-run.sh" --stop' $$b $$p $(JOBS); \
	done; \
	echo; echo "== verdict"; \
	passed=0; failed=0; : >$(VERDICT); \
	for e in $(foreach a,$(ARCHS),$(a):$(BUILD_$(a))); do \
	  a=$${e%%:*}; b=$${e#*:}; \
	  code=$$(cat $$b/ctest.status 2>/dev/null || echo 1); [ "$$code" = 0 ] || status=1; \
	  line=$$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' $$b/ctest.log | tail -n 1); \
	  if [ -n "$$line" ]; then \
	    f=$$(echo "$$line" | sed 's/.* \([0-9][0-9]*\) tests failed out of.*/\1/'); \
	    t=$$(echo "$$line" | sed 's/.* out of \([0-9][0-9]*\).*/\1/'); \
	    names=$$(awk '/^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+/ { names = ""; next } \
	                  /^[[:space:]]*[0-9]+ - / && !/\((Skipped|Disabled|Not Run)\)/ { n = $$0; sub(/^[[:space:]]*[0-9]+ - /, "", n); sub(/ .*/, "", n); \
	                                               names = names (names == "" ? "" : " ") n } END { print names }' $$b/ctest.log); \
	    echo "$$a: $$((t - f)) passed, $$f failed$${names:+: $$names}" | tee -a $(VERDICT); \
	  else \
	    t=0; f=1; echo "$$a: no result from ctest (exit status $$code), counted as 1 failed; see $$b/ctest.log" | tee -a $(VERDICT); \
	  fi; \
	  passed=$$((passed + t - f)); \
	  [ "$$code" = 0 ] || [ "$$f" != 0 ] || { f=1; echo "$$a: ctest exited with $$code, counted as 1 failed" | tee -a $(VERDICT); }; \
	  failed=$$((failed + f)); \
	done; \
	[ $$failed = 0 ] || status=1; \
	echo "tests: $$passed passed, $$failed failed" | tee -a $(VERDICT); exit $$status

# The verdict of the last make test, again (on a failure make's own "***" line
# follows it; .ci/run prints this after it, so the verdict is the last line).
verdict:
	@cat $(VERDICT) 2>/dev/null || echo "no verdict: make test did not reach its tests (see above)"

# The build's messages are kept in <build>/demo-build.log and shown only when
# the build fails.
demo: configure-$(ONE)
	@cmake --build $(BUILD) -j $(JOBS) --target demo-programs >$(BUILD)/demo-build.log 2>&1 || \
	  { cat $(BUILD)/demo-build.log; echo "make demo: the build failed (its messages above, also in $(BUILD)/demo-build.log)" >&2; exit 1; }
	@$(WINERUN) --prime
	@status=0; sh $(BUILD)/demo.sh || status=$$?; $(WINERUN) --stop; exit $$status

# The bench also links its separately built plugin modules (bench-modules),
# which the test build never makes.
bench: build-$(ONE)
	@cmake --build $(BUILD) -j $(JOBS) --target bench-modules
	@$(WINERUN) --prime
	@status=0; (cd $(BUILD)/bin && ../wine-run.sh ./avpm-bench.exe) || status=$$?; $(WINERUN) --stop; exit $$status

install: configure-$(ONE)
	@cmake --build $(BUILD) -j $(JOBS) --target installed-programs
	@cmake --install $(BUILD) --prefix $(or $(PREFIX),$(BUILD)/install)

# Stops the Wine of every architecture's build prefix (each its own; no other).
stop:
	@for b in $(foreach a,$(ARCH_NAMES),$(BUILD_$(a))); do \
	  if [ -x "$$b/wine-run.sh" ]; then "$$b/wine-run.sh" --stop; fi; \
	done

# CMakePresets.json is written from the architecture table.
presets:
	@cmake -P cmake/WritePresets.cmake

clean:
	@rm -rf $(foreach a,$(ARCH_NAMES),$(BUILD_$(a)))
