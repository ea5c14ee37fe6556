# SPDX-License-Identifier: LGPL-2.1-or-later
# The Debian packages the project needs, installed when missing; sourced by
# demo.sh, test.sh and CI.
#   install_packages build   what building the library, the simulated driver and flrctl needs
#   install_packages test    that, and what the test suite needs
packages_build=(cmake g++ make pkg-config libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev)
packages_test=("${packages_build[@]}" googletest python3 python3-dev pybind11-dev python3-pytest)

install_packages() {
    local -n wanted="packages_$1"
    local missing=() package
    for package in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
