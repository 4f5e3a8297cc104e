#!/usr/bin/env bash
# Holds every library folder to the layers it may include. A folder includes
# its own headers and those of the layers listed for it; tests/ and bench/
# include anything, and nothing else includes them. The tools' own folders
# are layers too: each tool includes the shared tools/common, never another
# tool. A top-level folder with sources that is not listed here fails, so a
# new one cannot slip past. Fails listing each forbidden #include as
#   file:line: includes "x/y.h": folder/ may not include x/
#   scripts/check-layers.sh [SOURCE_ROOT]   (default: this checkout)
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

# The layers each folder may include besides itself, from the bottom up.
# "*" includes anything.
declare -A allowed=(
    [link]=""
    [fileio]=""
    [res]=""
    [logmodel]=""
    [profile]="fileio link"
    [serial]="fileio link"
    [toolkit/core]=""
    [toolkit]="profile res toolkit/core"
    [tools/common]="fileio"
    [tools/air]="link fileio profile serial tools/common"
    [tools/linktest]="link fileio profile serial tools/common"
    [tools]="link fileio profile serial tools/common tools/air"
    [console/logic]="link fileio logmodel profile serial toolkit/core"
    [console]="link fileio res logmodel profile serial toolkit toolkit/core console/logic"
    [app]="console"
    [tests]="*"
    [bench]="*"
)
# The Qt each layer may use: none at all, or Qt Core alone (no widget or GUI
# header, so its tests build without Qt Widgets). Unlisted layers use any.
declare -A qt=(
    [link]=none
    [fileio]=none
    [logmodel]=none
    [profile]=none
    [serial]=none
    [toolkit/core]=core
    [console/logic]=core
)
# Where Qt Core's headers are, to tell a Qt Core header (<QObject>) from
# another module's (<QWidget>).
qtcore_dir=
for dir in /usr/include/*/qt6/QtCore /usr/include/qt6/QtCore; do
    [ -d "$dir" ] && qtcore_dir=$dir && break
done

# Top-level folders without sources of ours.
skipped=" scripts docs packaging "
# Source files, by their endings (headers, inline parts, sources).
sources=(-name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.hxx' -o -name '*.inl'
    -o -name '*.ipp' -o -name '*.tpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp'
    -o -name '*.cxx')

bad=0
checked=0

# Every top-level folder holding sources is a known layer (build trees and
# hidden folders are not the checkout's sources).
for dir in */; do
    dir=${dir%/}
    [[ $dir == build* || " $skipped " == *" $dir "* || -v allowed[$dir] ]] && continue
    if [ -n "$(find "$dir" -type f \( "${sources[@]}" \) -print -quit)" ]; then
        echo "$dir/: a folder of sources that is not a known layer (list it in scripts/check-layers.sh)"
        bad=1
    fi
done

# And every tool's folder under tools/, and each sub-layer's.
for dir in tools/*/ console/*/ toolkit/*/; do
    dir=${dir%/}
    [ -d "$dir" ] || continue
    [[ -v allowed[$dir] ]] && continue
    if [ -n "$(find "$dir" -type f \( "${sources[@]}" \) -print -quit)" ]; then
        echo "$dir/: a folder of sources that is not a known layer (list it in scripts/check-layers.sh)"
        bad=1
    fi
done

# The layer of a path (a file's, or an include's): its sub-layer's folder
# (tools/air, console/logic), else its top folder; nothing when it is not ours
# (<QtCore/...>, <sys/...>).
layer_of() {
    local path=$1
    if [[ $path == */*/* ]]; then
        local top=${path%%/*}
        local rest=${path#*/}
        local sub=$top/${rest%%/*}
        if [[ -v allowed[$sub] ]]; then
            echo "$sub"
            return
        fi
    fi
    local top=${path%%/*}
    [[ -v allowed[$top] ]] && echo "$top"
    return 0
}

# Whether <path> is a Qt header: <QObject>, <QtCore/QObject>, <qglobal.h>.
is_qt() {
    [[ $1 =~ ^Q[A-Za-z0-9]*$ || $1 =~ ^Qt[A-Za-z0-9]*/ || $1 =~ ^q[a-z0-9_]*\.h$ ]]
}

# Why a folder may not include the Qt header <path>; nothing when it may.
qt_refused() {
    local folder=$1 path=$2
    if [ "${qt[$folder]}" = none ]; then
        echo "uses no Qt"
        return
    fi
    if [[ $path == */* ]]; then
        [[ $path == QtCore/* ]] || echo "uses Qt Core alone, no widget or GUI header"
        return
    fi
    if [ -z "$qtcore_dir" ]; then
        echo "uses Qt Core alone, and Qt's headers are not here to tell"
    elif [ ! -e "$qtcore_dir/$path" ]; then
        echo "uses Qt Core alone, no widget or GUI header"
    fi
}

while IFS= read -r -d '' file; do
    file=${file#./}
    folder=$(layer_of "$file")
    [ -n "$folder" ] || continue
    [ "${allowed[$folder]}" = "*" ] && continue
    checked=$((checked + 1))
    lineno=0
    # The last line counts too, with or without its newline.
    while IFS= read -r line || [ -n "$line" ]; do
        lineno=$((lineno + 1))
        [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]*)[\"\>] ]] || continue
        path=${BASH_REMATCH[2]}
        if [[ ${BASH_REMATCH[1]} == "<" && -v qt[$folder] ]] && is_qt "$path"; then
            why=$(qt_refused "$folder" "$path")
            if [ -n "$why" ]; then
                echo "$file:$lineno: includes <$path>: $folder/ $why"
                bad=1
            fi
            continue
        fi
        if [[ $path == ../* || $path == */../* ]]; then
            echo "$file:$lineno: includes \"$path\": $folder/ includes by relative path out of its folder"
            bad=1
            continue
        fi
        [[ $path == */* ]] || continue
        layer=$(layer_of "$path")
        [ -n "$layer" ] || continue
        [ "$layer" = "$folder" ] && continue
        if [[ " ${allowed[$folder]} " != *" $layer "* ]]; then
            echo "$file:$lineno: includes \"$path\": $folder/ may not include $layer/"
            bad=1
        fi
    done <"$file"
done < <(find . -mindepth 2 -type f \( "${sources[@]}" \) -not -path './build*' -not -path './.*' -print0)

if [ "$bad" != 0 ]; then
    echo "layers: forbidden includes (the allowed layers are listed in scripts/check-layers.sh)" >&2
    exit 1
fi
echo "layers: $checked files checked"
