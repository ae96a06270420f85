#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the demo need (only those that
# are missing); with --tests also what only the tests use. Run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev openssl libcurl4-openssl-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev libpugixml-dev zlib1g-dev libbrotli-dev
  libclang-rt-14-dev
  curl ca-certificates ccache
)
if [[ "${1:-}" == "--tests" ]]; then
  # the result document's schema check, and the legacy key file written without corvane
  packages+=(python3 python3-jsonschema)
  # the Debian package's stage: lintian and hardening-check (devscripts) check
  # the package, systemd-analyze its units, man its man page, which scdoc
  # writes (the documentation's examples stage builds it too), logrotate its
  # rotation; mmdebstrap and systemd-nspawn boot a Debian 12 container for it
  packages+=(lintian devscripts systemd man-db dpkg-dev binutils scdoc logrotate mmdebstrap
    systemd-container)
  # the container stage: the image's root, podman to run it (runc for hosts
  # with v1 cgroups, catatonit for kube play's pause image), the manifests'
  # renderer
  packages+=(podman runc catatonit uidmap python3-yaml)
fi

exec bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"
