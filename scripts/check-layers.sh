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
    [toolkit]="profile res"
    [tools/common]="fileio"
    [tools/air]="link fileio profile serial tools/common"
    [tools/linktest]="link fileio profile serial tools/common"
    [tools]="link fileio profile serial tools/common tools/air"
    [console]="link fileio res logmodel profile serial toolkit"
    [app]="console"
    [tests]="*"
    [bench]="*"
)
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

# And every tool's folder under tools/.
for dir in tools/*/; do
    dir=${dir%/}
    [ -d "$dir" ] || continue
    [[ -v allowed[$dir] ]] && continue
    if [ -n "$(find "$dir" -type f \( "${sources[@]}" \) -print -quit)" ]; then
        echo "$dir/: a tool's folder that is not a known layer (list it in scripts/check-layers.sh)"
        bad=1
    fi
done

# The layer of a path (a file's, or an include's): its tool's folder under
# tools/, else its top folder; nothing when it is not ours (<QtCore/...>,
# <sys/...>).
layer_of() {
    local path=$1
    if [[ $path == tools/*/* ]]; then
        local sub=${path#tools/}
        sub=tools/${sub%%/*}
        if [[ -v allowed[$sub] ]]; then
            echo "$sub"
            return
        fi
    fi
    local top=${path%%/*}
    [[ -v allowed[$top] ]] && echo "$top"
    return 0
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
        [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"\<]([^\"\>]*)[\"\>] ]] || continue
        path=${BASH_REMATCH[1]}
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
