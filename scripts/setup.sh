# Sourced by scripts/test and scripts/demo: installs the Debian packages the
# build needs that are missing (apt-get update runs once, and only when
# something is missing) and configures the build directory.

qv_sudo=""
[ "$(id -u)" -eq 0 ] || qv_sudo=sudo
qv_apt_updated=""

qv_missing() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}

qv_apt_update_once() {
    if [ -z "$qv_apt_updated" ]; then
        $qv_sudo apt-get update -qq
        qv_apt_updated=1
    fi
}

# Installs those of the given packages that are not installed yet.
qv_install() {
    local todo
    mapfile -t todo < <(qv_missing "$@")
    [ ${#todo[@]} -eq 0 ] && return 0
    qv_apt_update_once
    echo "installing ${todo[*]}"
    DEBIAN_FRONTEND=noninteractive $qv_sudo apt-get install -y -qq --no-install-recommends "${todo[@]}"
}

# The database layer builds on SQLite and libpq (libcrypt hashes SQLite
# logins); its tests use the sqlite3 program and a private PostgreSQL server.
# The file connector's tests kill a request child at a chosen system call
# with strace.
qv_build_packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev procps
                   libsqlite3-dev sqlite3 libpq-dev postgresql libcrypt-dev strace)

# qv_configure BUILD_DIR [CMAKE_OPTION...]: the one configuration the tests
# and the demo share (the sanitizer build adds -DQV_SANITIZE=ON).
qv_configure() {
    cmake -S "$(dirname "${BASH_SOURCE[0]}")/.." -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${@:2}"
}
