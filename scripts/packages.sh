# shellcheck shell=bash
# The Debian packages behind each script, and how they get installed. Sourced, not run.

BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config ca-certificates
  libssl-dev libxml2-dev libsqlite3-dev libc-ares-dev zlib1g-dev libwslay-dev
)
TEST_PACKAGES=(
  ccache libgtest-dev libgmock-dev
  python3-pytest python3-pytest-xdist python3-pytest-timeout
  python3-libtorrent python3-pyftpdlib python3-websockets
  nginx-light tinyproxy-bin vsftpd dnsmasq-base opentracker
  curl openssl iproute2 util-linux mount locales tmux binutils
)
BENCH_PACKAGES=(nginx-light curl axel openssl python3-libtorrent time)
FUZZ_PACKAGES=(ccache clang-16 libclang-rt-16-dev llvm-16 python3)
LINT_PACKAGES=(clang-tidy-16)
FORMAT_PACKAGES=(clang-format)

# Installs those of the given packages that are missing. Everything it prints goes to standard
# error, so that it never mixes with the output of the program that a script goes on to run.
install_packages() {
  if ! command -v apt-get >/dev/null; then
    echo "There is no apt here. If the next step fails, install your system's equivalents of: $*" >&2
    return
  fi

  local package missing=() as_root=()
  for package; do
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) == installed ]] ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0

  echo "Installing: ${missing[*]}" >&2
  if ((EUID != 0)); then
    command -v sudo >/dev/null || {
      echo "There is no sudo here. As root, run: apt-get install ${missing[*]}" >&2
      return 1
    }
    as_root=(sudo)
  fi
  # The tests start their own servers: a package must not start one during its installation.
  "${as_root[@]}" bash -ec '
    if [[ ! -e /usr/sbin/policy-rc.d ]]; then
      trap "rm -f /usr/sbin/policy-rc.d" EXIT
      printf "#!/bin/sh\nexit 101\n" >/usr/sbin/policy-rc.d
      chmod +x /usr/sbin/policy-rc.d
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
  ' install "${missing[@]}" >&2 </dev/null
}
