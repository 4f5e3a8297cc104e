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

# The tests' and benchmarks' helpers are no layer a library may use.
expect_fail "$(tree rigs \
    serial/Port.cpp '#include "tests/support/PtyPair.h"' \
    logmodel/Log.cpp '#include "bench/BenchSupport.h"')" \
    'serial/Port.cpp:1: includes "tests/support/PtyPair.h": serial/ may not include tests/' \
    'logmodel/Log.cpp:1: includes "bench/BenchSupport.h": logmodel/ may not include bench/'

# The last line counts without its newline too, and inline parts are read.
mkdir -p "$scratch/lastline/link"
printf '#pragma once\n#include "console/Sondrel.h"' >"$scratch/lastline/link/Frame.h"
expect_fail "$(tree inline \
    profile/Ini.inl $'#pragma once\n#include "toolkit/Box.h"')" \
    'profile/Ini.inl:2: includes "toolkit/Box.h": profile/ may not include toolkit/'
expect_fail "$scratch/lastline" \
    'link/Frame.h:2: includes "console/Sondrel.h": link/ may not include console/'

# A new top-level folder, or a sub-folder of sources, that nobody listed fails;
# folders without sources (scripts, docs) and build trees are no layer.
expect_fail "$(tree newtop \
    gadgets/Gadget.cpp '#include "console/Sondrel.h"' \
    tools/newtool/main.cpp '#include "link/Ascii.h"' \
    console/widgets/Box.cpp '#include "console/Dlg.h"')" \
    'gadgets/: a folder of sources that is not a known layer' \
    'tools/newtool/: a folder of sources that is not a known layer' \
    'console/widgets/: a folder of sources that is not a known layer'
expect_pass "$(tree quiet \
    scripts/run.sh 'echo' \
    build-asan/moc_x.cpp '#include "console/Sondrel.h"' \
    link/Ascii.h '#pragma once')"

# One tool never includes another; both use tools/common, and sondrel-air's
# main its own parts. The log's model uses nothing of the link.
expect_fail "$(tree tools \
    tools/air/Relay.cpp $'#include "tools/common/ToolCommandLine.h"\n#include "tools/linktest/Message.h"' \
    tools/main.cpp $'#include "tools/air/Relay.h"\n#include "tools/linktest/Runner.h"' \
    logmodel/LogModel.cpp '#include "link/FrameDecoder.h"')" \
    'tools/air/Relay.cpp:2: includes "tools/linktest/Message.h": tools/air/ may not include tools/linktest/' \
    'tools/main.cpp:2: includes "tools/linktest/Runner.h": tools/ may not include tools/linktest/' \
    'logmodel/LogModel.cpp:1: includes "link/FrameDecoder.h": logmodel/ may not include link/'

# The console's logic uses Qt Core and the toolkit's widget-free core alone,
# never a widget, a GUI header, the toolkit or the windows; the layers below
# the toolkit use no Qt at all.
expect_pass "$(tree logic \
    console/logic/Session.cpp $'#include <QObject>\n#include <QtCore/QTimer>\n#include "toolkit/core/QueuedCall.h"\n#include "serial/MyComm.h"' \
    console/Dlg.cpp $'#include "console/logic/Session.h"\n#include <QWidget>' \
    toolkit/Box.cpp '#include "toolkit/core/QueuedCall.h"')"
expect_fail "$(tree logicwidgets \
    console/logic/Session.cpp $'#include <QObject>\n#include <QWidget>\n#include <QtWidgets/QLabel>\n#include <QtGui/QColor>' \
    console/logic/Rules.cpp $'#include "toolkit/Toolkit.h"\n#include "console/Dlg.h"' \
    toolkit/core/Call.cpp $'#include <QEvent>\n#include <QPixmap>' \
    serial/Port.cpp '#include <QString>' \
    link/Frame.cpp '#include <qglobal.h>')" \
    'console/logic/Session.cpp:2: includes <QWidget>: console/logic/ uses Qt Core alone' \
    'console/logic/Session.cpp:3: includes <QtWidgets/QLabel>: console/logic/ uses Qt Core alone' \
    'console/logic/Session.cpp:4: includes <QtGui/QColor>: console/logic/ uses Qt Core alone' \
    'console/logic/Rules.cpp:1: includes "toolkit/Toolkit.h": console/logic/ may not include toolkit/' \
    'console/logic/Rules.cpp:2: includes "console/Dlg.h": console/logic/ may not include console/' \
    'toolkit/core/Call.cpp:2: includes <QPixmap>: toolkit/core/ uses Qt Core alone' \
    'serial/Port.cpp:1: includes <QString>: serial/ uses no Qt' \
    'link/Frame.cpp:1: includes <qglobal.h>: link/ uses no Qt'

[ "$failed" = 0 ] && echo "layer check: every case holds"
exit "$failed"
