# Shared by scripts/run and scripts/test: makes sure Debian packages are present.
# Usage: ensure_packages PKG...   (installs with apt-get as root, else prints the command and fails)

missing_packages() {
    local pkg missing=()
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ "${#missing[@]}" -gt 0 ] && printf '%s\n' "${missing[@]}"
    return 0
}

ensure_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    [ "${#missing[@]}" -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages; install them with:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        return 1
    fi
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y -q --no-install-recommends "${missing[@]}"; then
        apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

# libsystemd-dev: sd-bus, which asks upowerd for the battery's history.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libx11-dev libsystemd-dev)
# scripts/package: dpkg-shlibdeps and dpkg-buildflags (dpkg-dev, with file for
# CPack's ELF check), rsvg-convert for the PNG icons.
PACKAGE_PACKAGES=(dpkg-dev file librsvg2-bin)
# scripts/check-package: the distribution's own checkers.
PACKAGE_CHECK_PACKAGES=(lintian desktop-file-utils appstream man-db)
