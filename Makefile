# Quick start: `make demo` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Everything the build, the tests and the demo use, from Debian 12.
PACKAGES := cmake make g++ pkg-config \
	qtbase5-dev qtbase5-dev-tools qt5keychain-dev libcpp-httplib-dev \
	dbus dbus-daemon gnome-keyring \
	xvfb xauth x11-utils imagemagick xdotool fonts-dejavu-core

.PHONY: deps build test run demo icons format clean

deps:
	@missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		$(SUDO) apt-get update -q && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The tests get a private session bus with an unlocked keyring and no display.
test: build
	tools/with-keyring.sh $(BUILD)/test-home sh -c 'cd $(BUILD) && ctest --output-on-failure'

run: build
	$(BUILD)/kestro-internet

demo: build
	tools/demo.sh $(BUILD)

icons: build
	$(BUILD)/tools/kestro-icongen resources

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
