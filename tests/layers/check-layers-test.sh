#!/usr/bin/env bash
# Runs scripts/check-layers.sh on small made-up trees: one that keeps to the
# layers passes; each forbidden include fails, named by file, line and layer.
set -euo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh
scratch=$(mktemp -d -t sondrel-layers.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failed=0

# tree NAME FILE CONTENT...: a tree holding the given files, each with its text.
tree() {
    local dir=$scratch/$1
    shift
    mkdir -p "$dir"
    while [ $# -gt 0 ]; do
        mkdir -p "$(dirname "$dir/$1")"
        printf '%s\n' "$2" >"$dir/$1"
        shift 2
    done
    echo "$dir"
}

# expect_pass DIR, expect_fail DIR TEXT...: the check's verdict and what it names.
expect_pass() {
    if ! out=$("$check" "$1" 2>&1); then
        echo "FAIL: $1 should pass:"$'\n'"$out"
        failed=1
    fi
}
expect_fail() {
    local dir=$1
    shift
    if out=$("$check" "$dir" 2>&1); then
        echo "FAIL: $dir should fail"
        failed=1
        return
    fi
    for want in "$@"; do
        grep -qF -- "$want" <<<"$out" || {
            echo "FAIL: $dir: output lacks '$want':"$'\n'"$out"
            failed=1
        }
    done
}

# Allowed: own folder, a lower layer, system and Qt headers, tests including anything.
expect_pass "$(tree ok \
    serial/Port.h '#include "serial/Other.h"' \
    serial/Port.cpp $'#include <sys/ioctl.h>\n#include "fileio/UniqueFd.h"\n#include "link/Ascii.h"' \
    toolkit/Box.cpp $'#include <QtWidgets/QWidget>\n#include "profile/IniFile.h"\n#include "res/Images.h"' \
    console/Dlg.cpp $'#include "toolkit/Box.h"\n#include "serial/MyComm.h"\n#include "logmodel/LogModel.h"' \
    app/main.cpp '#include "console/Sondrel.h"' \
    tests/serial/T.cpp $'#include "console/Dlg.h"\n#include "app/x.h"' \
    bench/B.cpp '#include "console/Dlg.h"')"

# Upward and sideways includes, each on its own line, in .h, .cpp and .c files.
expect_fail "$(tree up \
    link/Frame.h $'#pragma once\n#include "serial/MyComm.h"' \
    serial/Port.cpp $'#include "fileio/UniqueFd.h"\n\n  #  include <console/Sondrel.h>' \
    toolkit/Box.cpp $'// the toolkit uses nothing of the link\n#include "link/Ascii.h"' \
    app/main.c $'#include "console/Sondrel.h"\n#include "serial/MyComm.h"')" \
    'link/Frame.h:2: includes "serial/MyComm.h": link/ may not include serial/' \
    'serial/Port.cpp:3: includes "console/Sondrel.h": serial/ may not include console/' \
    'toolkit/Box.cpp:2: includes "link/Ascii.h": toolkit/ may not include link/' \
    'app/main.c:2: includes "serial/MyComm.h": app/ may not include serial/'

# A relative path out of the folder is no way around the check.
expect_fail "$(tree relative \
    profile/Ini.cpp '#include "../console/Sondrel.h"')" \
    'profile/Ini.cpp:1: includes "../console/Sondrel.h"'

[ "$failed" = 0 ] && echo "layer check: every case holds"
exit "$failed"
