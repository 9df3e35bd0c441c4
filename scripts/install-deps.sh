#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need; only those missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libudev-dev
  libcli11-dev nlohmann-json3-dev  # the command line's arguments, report and log
  qt6-base-dev
  qt6-translations-l10n  # Qt's own dialogs and menus in Russian
  clang libclang-rt-14-dev
  # The Debian package: man pages from --help; cpack's DEB generator needs
  # file, and dpkg-shlibdeps (dpkg-dev) computes the dependencies.
  help2man file dpkg-dev
  # Checks of the package's desktop entry, metainfo and bash completion.
  appstream desktop-file-utils bash-completion
  # The system's texts in Russian (libc's own translations) and the locale
  # that selects them, for the test that the command line follows the locale.
  locales libc-l10n
)
for extra in "$@"; do
  case "$extra" in
    --with-screenshot) packages+=(xvfb xauth imagemagick x11-apps xdotool) ;;
    --with-bench) packages+=(srecord) ;;  # srec_cat, the HEX-reading comparison
    --with-lintian) packages+=(lintian) ;;  # CI's check of the Debian package
    # The Windows programs: the cross compiler (its posix threading variant
    # has std::thread), GoogleTest's sources to build with it, ImageMagick for
    # the icons and pictures in Windows' formats, wixl for the installer, Wine
    # to run them, python3 for the simulated device's session
    # (scripts/sim-session.py) and the exes' checks.
    --with-windows) packages+=(g++-mingw-w64-x86-64-posix googletest imagemagick wixl wine64 python3) ;;
    *) echo "install-deps: unknown option $extra" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ru_RU.UTF-8, through /etc/locale.gen so that a later locale-gen (the
# locales package's upgrade runs one) keeps it.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  echo "Generating the locale ru_RU.UTF-8"
  if grep -q '^# *ru_RU\.UTF-8 UTF-8' /etc/locale.gen; then
    $sudo sed -i 's/^# *\(ru_RU\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^ru_RU\.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'ru_RU.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  fi
  $sudo locale-gen
fi
