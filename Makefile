# Quick start: `make demo` and `make test`. Both install what is missing first.
# Qt 5 by default; `QT=6` (make build QT=6, make test QT=6...) builds with Qt 6, in folders of
# their own (build-qt6...), so that both builds can stand side by side.
QT ?= 5
ifeq ($(filter 5 6,$(QT)),)
$(error QT must be 5 or 6, not '$(QT)')
endif
OTHER_QT := $(if $(filter 6,$(QT)),5,6)
# $(1): a Qt major version; the suffix of its build folders.
qt-suffix = $(if $(filter 6,$(1)),-qt6)
BUILD ?= build$(call qt-suffix,$(QT))
# The other Qt version's build, whose settings probe the tests run (see other-probe).
OTHER_BUILD ?= build$(call qt-suffix,$(OTHER_QT))
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Everything the build, the tests and the demo use, from Debian 12, with the chosen Qt.
QT5_PACKAGES := qtbase5-dev qtbase5-dev-tools qt5keychain-dev
QT6_PACKAGES := qt6-base-dev qt6-base-dev-tools qtkeychain-qt6-dev
# Qt's own French texts (standard buttons, calendar), loaded by the application at start.
QT5_TRANSLATIONS := qttranslations5-l10n
QT6_TRANSLATIONS := qt6-translations-l10n
PACKAGES := cmake make g++ pkg-config libsystemd-dev \
	$(QT$(QT)_PACKAGES) $(QT$(QT)_TRANSLATIONS) libcpp-httplib-dev \
	libcurl4-openssl-dev libsqlite3-dev libssl-dev openssl ca-certificates \
	dbus dbus-daemon gnome-keyring \
	xvfb xauth x11-utils imagemagick xdotool fonts-dejavu-core \
	desktop-file-utils appstream dpkg-dev file systemd lintian man-db iproute2 nftables

# Only `make fuzz` needs these: libFuzzer comes with clang. The sanitizer builds use g++.
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := announcement streamcutter formpost jsontext
# The sanitizer and fuzzing builds are CMake presets (CMakePresets.json), each in the folder
# build-<preset>.
ASAN_PRESET := asan$(call qt-suffix,$(QT))
TSAN_PRESET := tsan$(call qt-suffix,$(QT))
FUZZ_PRESET := fuzz$(call qt-suffix,$(QT))
FUZZ_BUILD := build-$(FUZZ_PRESET)

.PHONY: deps configure other-probe build test test-asan test-tsan fuzz package package-check \
	test-service bench \
	soak run demo icons format clean windows test-windows

# $(1): Debian packages; a shell command that prints those not installed.
missing-packages = for p in $(1); do \
	dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	done

deps:
	@missing=$$($(call missing-packages,$(PACKAGES))); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		$(SUDO) apt-get update -q && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

# $(1): build folder, $(2): its Qt major version, $(3): the other version's build folder.
# Configures the folder unless it is already configured for that Qt.
define configure
grep -qx 'KESTRO_QT_MAJOR:STRING=$(2)' $(1)/CMakeCache.txt 2>/dev/null || \
	cmake -S . -B $(1) -DKESTRO_QT_MAJOR=$(2) -DKESTRO_OTHER_QT_BUILD=$(CURDIR)/$(3)
endef

configure: deps
	@$(call configure,$(BUILD),$(QT),$(OTHER_BUILD))

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The settings test reads and writes the settings file with the other Qt version's build too,
# through its settings probe: where that Qt is installed, the probe is built there, alone (a few
# seconds). Otherwise the test says that it skips that part.
other-probe:
	@if [ -z "$$($(call missing-packages,$(QT$(OTHER_QT)_PACKAGES)))" ]; then \
		$(call configure,$(OTHER_BUILD),$(OTHER_QT),$(BUILD)) && \
		cmake --build $(OTHER_BUILD) -j $(JOBS) --target kestro-settings-probe; \
	else \
		echo "Qt $(OTHER_QT) is not installed: no settings probe of a Qt $(OTHER_QT) build"; \
	fi

# The tests get a private session bus with an unlocked keyring and no display.
test: build other-probe
	tools/with-keyring.sh $(BUILD)/test-home sh -c 'cd $(BUILD) && ctest --output-on-failure'

# The same suite on builds with sanitizers. Address, leak and thread reports, the peer programs'
# included, go to files under build-<preset>/reports and fail the run; undefined behaviour stops
# the program at once. The test presets give the sanitizers their run-time options;
# tests/sanitizers holds the suppressions. Debian's Qt and GLib are not instrumented: the thread
# checker leaves out their own memory accesses, made through its interceptors (malloc, free,
# memcpy...); the project's are all checked.
# $(1): preset.
define sanitized-test
cmake --preset $(1) -DKESTRO_OTHER_QT_BUILD=$(CURDIR)/$(OTHER_BUILD)
cmake --build --preset $(1) -j $(JOBS)
rm -rf build-$(1)/reports && mkdir -p build-$(1)/reports
status=0; tools/with-keyring.sh build-$(1)/test-home ctest --preset $(1) || status=$$?; \
if [ -n "$$(ls -A build-$(1)/reports)" ]; then \
	cat build-$(1)/reports/*; echo "Sanitizer reports in build-$(1)/reports"; status=1; \
fi; \
exit $$status
endef

test-asan: deps other-probe
	$(call sanitized-test,$(ASAN_PRESET))

test-tsan: deps other-probe
	$(call sanitized-test,$(TSAN_PRESET))

# Each fuzzing target runs FUZZ_SECONDS from its seeds and what earlier runs found (kept in the
# build folder); a crash stops the run, with the input saved under <build>/crashes.
fuzz: deps
	$(MAKE) --no-print-directory deps PACKAGES="$(FUZZ_PACKAGES)"
	cmake --preset $(FUZZ_PRESET)
	cmake --build --preset $(FUZZ_PRESET) -j $(JOBS) --target $(FUZZ_TARGETS:%=fuzz_%)
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/crashes; \
		echo "fuzz_$$t: $(FUZZ_SECONDS) s"; \
		$(FUZZ_BUILD)/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-artifact_prefix=$(FUZZ_BUILD)/crashes/$$t- \
			$(FUZZ_BUILD)/corpus/$$t tests/fuzz/corpus/$$t >$(FUZZ_BUILD)/fuzz_$$t.log 2>&1 \
			|| { tail -n 60 $(FUZZ_BUILD)/fuzz_$$t.log; exit 1; }; \
		grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units' $(FUZZ_BUILD)/fuzz_$$t.log; \
	done

# The Debian packages kestro-relay and kestro-internet, in the build folder; their dependencies
# are computed by dpkg-shlibdeps.
package: build
	cd $(BUILD) && cpack

# Installs the packages with apt into a fresh Debian 12 root (<build>/package-root, from the
# host's mirror) and starts it there without a display. Needs root and the mirror.
package-check: package
	$(MAKE) --no-print-directory deps PACKAGES=debootstrap
	cmake --build $(BUILD) --target package-check

# The relay's packages and units under a real service manager: a minimal Debian 12 root (made
# once with debootstrap from the host's mirror, then kept in ~/.cache/kestro-internet), the
# packages installed there with apt, systemd booted in it by systemd-nspawn. Needs root.
test-service: package
	$(MAKE) --no-print-directory deps PACKAGES="debootstrap systemd-container python3"
	packaging/service-check.sh $(BUILD)

# The relay benchmark against the bare work it needs (see docs/performance.md); figures in
# $(BUILD)/bench/results.json, the application's log in $(BUILD)/bench/relay.log.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target kestro-bench
	$(BUILD)/bench/kestro-bench $(BUILD)/bench

# The soak run (see bench/soak.sh): 100 000 documents through the real window with faults, then
# 100 000 waiting in the outbox for a site that is down; both checked against what the site
# accepted. Its files in $(BUILD)/soak. About 30 minutes.
soak: configure
	cmake --build $(BUILD) -j $(JOBS) --target kestro-soak
	bench/soak.sh $(BUILD)

# The Windows build, cross-compiled with Qt 5 (see docs/hacking.md): the libraries are built
# from Debian's sources once per machine, into a cache outside the clone; then the window, its
# tests and the installer $(WINDOWS_BUILD)/kestro-internet-1.5-setup.exe.
WINDOWS_BUILD ?= build-windows
QT_JOBS ?= 8
windows:
	@prefixes=$$(QT_JOBS=$(QT_JOBS) JOBS=$(JOBS) tools/windows/build-deps.sh | paste -sd';') && \
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/tools/windows/mingw-w64.cmake \
		-DKESTRO_WINDOWS_PREFIXES="$$prefixes"
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The Windows tests under Wine, then the installer installed into a fresh Wine prefix and the
# installed window run against the Linux simulator and site double (see tools/windows/test.sh).
test-windows: windows configure
	cmake --build $(BUILD) -j $(JOBS) --target kestro-scoring-sim kestro-results-site
	tools/windows/test.sh $(WINDOWS_BUILD) $(BUILD)

run: build
	$(BUILD)/kestro-internet

# Builds only the three programs the demo runs, then runs it (see tools/demo.sh); in folders, a
# session bus and a keyring of its own, so that the user's own settings and data stay untouched.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target kestro-internet kestro-scoring-sim kestro-results-site
	tools/demo.sh $(BUILD)

icons: build
	$(BUILD)/tools/kestro-icongen resources

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
