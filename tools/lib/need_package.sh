# need_package <debian-package> [command]: installs the package unless the
# command (when given) is on PATH or the package is installed already.
# Source it; shared by .ci/run and the tools that install what they use.

apt_updated=0

need_package() {
    local package=$1 command=${2:-}
    if [[ -n $command ]] && command -v "$command" >/dev/null 2>&1; then
        return 0
    fi
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        return 0
    fi
    if [[ $apt_updated -eq 0 ]]; then
        apt-get update -qq
        apt_updated=1
    fi
    echo "installing $package"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$package"
}
